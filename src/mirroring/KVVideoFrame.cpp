#include "mirroring/KVVideoFrame.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
}

namespace {
// Copies h rows of w bytes from a plane whose rows are `lineSize` apart; a row keeps at most the
// plane's line size.
std::vector<uint8_t> packPlane(const uint8_t* source, int lineSize, int w, int h) {
    if (w <= 0 || h <= 0 || source == nullptr || lineSize <= 0) return {};
    std::vector<uint8_t> plane;
    plane.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));  // no zero fill: every byte is written
    const int copied = std::min(lineSize, w);
    for (int row = 0; row < h; ++row) {
        const uint8_t* line = source + static_cast<ptrdiff_t>(row) * lineSize;
        plane.insert(plane.end(), line, line + copied);
        if (copied < w) plane.insert(plane.end(), static_cast<size_t>(w - copied), 0);
    }
    return plane;
}
}  // namespace

KVVideoFrame::KVVideoFrame(int width, int height, std::vector<uint8_t> luma, std::vector<uint8_t> chromaB,
                           std::vector<uint8_t> chromaR)
    : width_(width), height_(height), luma_(std::move(luma)), chromaB_(std::move(chromaB)),
      chromaR_(std::move(chromaR)) {}

KVVideoFrame KVVideoFrame::fromAVFrame(const AVFrame& picture, double width, double height) {
    // Never read past the picture itself, whatever size the caller asks for.
    const int w = std::clamp(static_cast<int>(width), 0, std::max(picture.width, 0));
    const int h = std::clamp(static_cast<int>(height), 0, std::max(picture.height, 0));
    const int cw = static_cast<int>(w * 0.5);
    const int ch = static_cast<int>(h * 0.5);
    return KVVideoFrame(w, h, packPlane(picture.data[0], picture.linesize[0], w, h),
                        packPlane(picture.data[1], picture.linesize[1], cw, ch),
                        packPlane(picture.data[2], picture.linesize[2], cw, ch));
}
