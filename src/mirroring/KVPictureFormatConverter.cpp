#include "mirroring/KVPictureFormatConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/media/Scaler.h"

KVPictureFormatConverter::Source KVPictureFormatConverter::sourceOf(const AVFrame& picture) {
    const auto format = static_cast<AVPixelFormat>(picture.format);
    const bool fullRange = picture.color_range == AVCOL_RANGE_JPEG;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return {AV_PIX_FMT_YUV420P, true};
    case AV_PIX_FMT_YUVJ422P: return {AV_PIX_FMT_YUV422P, true};
    case AV_PIX_FMT_YUVJ444P: return {AV_PIX_FMT_YUV444P, true};
    case AV_PIX_FMT_YUVJ440P: return {AV_PIX_FMT_YUV440P, true};
    case AV_PIX_FMT_YUVJ411P: return {AV_PIX_FMT_YUV411P, true};
    default: return {format, fullRange};
    }
}

platform::media::FramePtr KVPictureFormatConverter::convert(const AVFrame& picture) {
    const auto [source, fullRange] = sourceOf(picture);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
    if (descriptor == nullptr || picture.width <= 0 || picture.height <= 0 || picture.data[0] == nullptr) return {};
    const bool rgb = (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    // Y'CbCr keeps its range (no level is changed); RGB becomes the full range the view draws.
    const bool outputFullRange = rgb || fullRange;

    const Shape shape{picture.width, picture.height, source, outputFullRange};
    if (!scaler_ || shape_ != shape) {
        // Same size: luma is only brought to 8 bits; each chroma sample becomes the mean of those it
        // covers.
        scaler_ = platform::media::makeScaler({.sourceWidth = picture.width,
                                               .sourceHeight = picture.height,
                                               .sourceFormat = source,
                                               .sourceFullRange = outputFullRange,
                                               .targetWidth = picture.width,
                                               .targetHeight = picture.height,
                                               .targetFormat = AV_PIX_FMT_YUV420P,
                                               .targetFullRange = outputFullRange,
                                               .flags = SWS_AREA});
        shape_ = scaler_ ? shape : Shape{};
        if (!scaler_) return {};
    }
    platform::media::FramePtr converted(av_frame_alloc());
    if (!converted) return {};
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = picture.width;
    converted->height = picture.height;
    // Rows aligned for libswscale; at the usual widths (multiples of 64) that leaves them unpadded, and
    // the frame made of this picture shares it instead of copying it.
    if (av_frame_get_buffer(converted.get(), 0) < 0 || av_frame_copy_props(converted.get(), &picture) < 0) return {};
    converted->color_range = outputFullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (rgb) converted->colorspace = AVCOL_SPC_SMPTE170M;
    if (sws_scale(scaler_.get(), picture.data, picture.linesize, 0, picture.height, converted->data,
                  converted->linesize) != picture.height) {
        return {};
    }
    return converted;
}

void KVPictureFormatConverter::reset() {
    scaler_.reset();
    shape_ = {};
}
