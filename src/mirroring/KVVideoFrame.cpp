/*
 * Builds the renderer's KVVideoFrame from a decoded AVFrame in one of two ways. When the rows
 * carry no padding, the frame keeps its own reference to the decoder's picture. Otherwise
 * packPlane makes three packed copies. The plane accessors then return spans over whichever
 * storage the frame holds, sized from its width and height, with the chroma planes at half of each
 * cut toward zero.
 */
#include "mirroring/KVVideoFrame.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
}

namespace {
// Copies h rows of w bytes from a plane whose rows are `lineSize` apart; a row keeps at most the
// plane's line size.
std::vector<uint8_t> packPlane(const uint8_t* source, int lineSize, int w, int h) {
    // Any empty size, missing plane or non-positive line size gives an empty plane rather than a
    // partial one.
    if (w <= 0 || h <= 0 || source == nullptr || lineSize <= 0) return {};
    std::vector<uint8_t> plane;
    plane.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));  // no zero fill: every byte is written
    // Rows narrower than w are filled out with zeros: with lineSize 6 and w 8, each row copies 6
    // bytes and appends 2 zero bytes.
    const int copied = std::min(lineSize, w);
    for (int row = 0; row < h; ++row) {
        const uint8_t* line = source + static_cast<ptrdiff_t>(row) * lineSize;
        plane.insert(plane.end(), line, line + copied);
        if (copied < w) plane.insert(plane.end(), static_cast<size_t>(w - copied), 0);
    }
    return plane;
}

// Cut toward zero: 1081 rows give 540 chroma rows, and 1 row gives 0.
int chromaSize(int size) { return static_cast<int>(size * 0.5); }

size_t area(int w, int h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }
}  // namespace

KVVideoFrame::KVVideoFrame(int width, int height, std::vector<uint8_t> luma, std::vector<uint8_t> chromaB,
                           std::vector<uint8_t> chromaR)
    : width_(width), height_(height), luma_(std::move(luma)), chromaB_(std::move(chromaB)),
      chromaR_(std::move(chromaR)) {}

bool KVVideoFrame::packsFormat(int pixelFormat) {
    return pixelFormat == AV_PIX_FMT_YUV420P || pixelFormat == AV_PIX_FMT_YUVJ420P;
}

KVVideoFrame KVVideoFrame::fromAVFrame(const AVFrame& picture, double width, double height) {
    // The default frame has width and height 0 and empty planes.
    if (!packsFormat(picture.format)) return {};
    // Never read past the picture itself, whatever size the caller asks for.
    const int w = std::clamp(static_cast<int>(width), 0, std::max(picture.width, 0));
    const int h = std::clamp(static_cast<int>(height), 0, std::max(picture.height, 0));
    const int cw = chromaSize(w);
    const int ch = chromaSize(h);

    // Rows of exactly the packed widths: the picture's first rows already are the packed planes.
    const bool packed = picture.buf[0] != nullptr && cw > 0 && ch > 0 && picture.linesize[0] == w &&
                        picture.linesize[1] == cw && picture.linesize[2] == cw && picture.data[0] != nullptr &&
                        picture.data[1] != nullptr && picture.data[2] != nullptr;
    // cw and ch above 0 keep pictures one pixel wide or high on the copying path, and buf[0] makes
    // sure there is a reference-counted buffer to share.
    if (packed) {
        AVFrame* reference = av_frame_alloc();
        // When allocation or referencing fails, the code falls through to copying; av_frame_free
        // leaves a null pointer alone.
        if (reference != nullptr && av_frame_ref(reference, &picture) == 0) {
            KVVideoFrame frame;
            frame.width_ = w;
            frame.height_ = h;
            // The deleter frees this reference when the last copy of the frame goes, releasing the
            // frame's hold on the decoder's buffers.
            frame.picture_ = std::shared_ptr<const AVFrame>(reference, [](const AVFrame* f) {
                AVFrame* owned = const_cast<AVFrame*>(f);
                av_frame_free(&owned);
            });
            return frame;
        }
        av_frame_free(&reference);
    }
    return KVVideoFrame(w, h, packPlane(picture.data[0], picture.linesize[0], w, h),
                        packPlane(picture.data[1], picture.linesize[1], cw, ch),
                        packPlane(picture.data[2], picture.linesize[2], cw, ch));
}

KVVideoFrame::Plane KVVideoFrame::luma() const {
    // These spans are exact because the packed test made the line sizes equal w and cw, so w*h
    // bytes lie contiguous from data[0].
    if (picture_) return {picture_->data[0], area(width_, height_)};
    return luma_;
}

KVVideoFrame::Plane KVVideoFrame::chromaB() const {
    if (picture_) return {picture_->data[1], area(chromaSize(width_), chromaSize(height_))};
    return chromaB_;
}

KVVideoFrame::Plane KVVideoFrame::chromaR() const {
    if (picture_) return {picture_->data[2], area(chromaSize(width_), chromaSize(height_))};
    return chromaR_;
}
