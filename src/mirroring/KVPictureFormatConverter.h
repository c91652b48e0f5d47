#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/media/MediaPointers.h"

struct AVFrame;

// Brings a decoded picture of any other format the H.264 decoder gives (4:2:2, 4:4:4, 9 to 14 bits a
// sample, a 4:4:4 stream coded as RGB) to the planar 8-bit 4:2:0 that a KVVideoFrame holds and the view
// draws, at the same size, with libswscale. Y'CbCr pictures keep their range, so that one comes out as
// the same picture coded in 8-bit 4:2:0 is drawn; RGB ones are brought to the view's own full-range
// BT.601. Chroma is averaged over the samples each 4:2:0 sample covers.
//
// One per stream, used on one thread: the scaling context is kept from picture to picture and made anew
// when their size or format changes.
class KVPictureFormatConverter {
public:
    KVPictureFormatConverter() = default;
    KVPictureFormatConverter(const KVPictureFormatConverter&) = delete;
    KVPictureFormatConverter& operator=(const KVPictureFormatConverter&) = delete;

    // The picture in planar 8-bit 4:2:0, a picture of its own (with the source's properties); null when
    // libswscale cannot convert its format or memory runs out.
    platform::media::FramePtr convert(const AVFrame& picture);

    // Frees the scaling context: the stream has ended.
    void reset();

    // A picture's format as libswscale takes it, and whether its samples are full range (by its own
    // properties or by the format's name: libswscale takes the plain twin of a "J" format, and warns
    // about the named one).
    struct Source {
        AVPixelFormat format = AV_PIX_FMT_NONE;
        bool fullRange = false;
    };
    static Source sourceOf(const AVFrame& picture);

private:
    struct Shape {
        int width = 0, height = 0, format = -1;
        bool fullRange = false;
        bool operator==(const Shape&) const = default;
    };
    platform::media::ScalerPtr scaler_;
    Shape shape_;
};
