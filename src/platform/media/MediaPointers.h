/*
 * Deleters that let std::unique_ptr own FFmpeg objects. Container and codec objects are freed
 * through the dynamically loaded function tables, so those deleters carry a table pointer and must
 * be given one when the smart pointer is made. Frames and scaler contexts are freed by libavutil
 * and libswscale directly.
 */
#pragma once

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>

#include "platform/media/CodecLibrary.h"
#include "platform/media/FormatLibrary.h"

namespace platform::media {

// Owners of FFmpeg's objects; those of the codec and container libraries are freed by the library that
// made them.
struct FormatCloser {
    // Should be the table that opened the context; the loader never destroys its tables.
    const FormatLibrary* library;
    // closeInput takes the pointer's address and sets only this local copy to null. unique_ptr
    // calls the deleter only for non-null pointers.
    void operator()(AVFormatContext* context) const { library->closeInput(&context); }
};
struct CodecFreer {
    const CodecLibrary* library;
    void operator()(AVCodecContext* context) const { library->freeContext(&context); }
};
struct PacketFreer {
    const CodecLibrary* library;
    void operator()(AVPacket* packet) const { library->packetFree(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

}  // namespace platform::media
