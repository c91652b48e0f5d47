#include "mirroring/KVVideoConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mirroring/KVVideoFrame.h"
#include "platform/media/Scaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

// Bytes the scaler may write past a row's last pixel.
constexpr size_t kRowSlack = 64;

// Planes the caller owns, lent to a frame for the length of one call.
void keepPlane(void*, uint8_t*) {}

struct FrameRef {
    AVFrame* frame = av_frame_alloc();
    ~FrameRef() { av_frame_free(&frame); }
    FrameRef() = default;
    FrameRef(const FrameRef&) = delete;
    FrameRef& operator=(const FrameRef&) = delete;
    // Lends `size` bytes at `data` as plane `index`.
    bool lend(int index, uint8_t* data, int lineSize, size_t size) {
        frame->data[index] = data;
        frame->linesize[index] = lineSize;
        frame->buf[index] = av_buffer_create(data, size, keepPlane, nullptr, 0);
        return frame->buf[index] != nullptr;
    }
};

void fillBlack(uint8_t* row, int count) {
    for (int i = 0; i < count; ++i) {
        row[i * 4] = row[i * 4 + 1] = row[i * 4 + 2] = 0;
        row[i * 4 + 3] = 255;
    }
}

// Opaque black over the rows and columns of the area outside [x0, x1) x [y0, y1) (area coordinates).
void blackAround(uint8_t* target, size_t stride, int width, int height, int x0, int y0, int x1, int y1) {
    for (int row = 0; row < height; ++row) {
        uint8_t* line = target + static_cast<size_t>(row) * stride;
        if (row < y0 || row >= y1) {
            fillBlack(line, width);
        } else {
            if (x0 > 0) fillBlack(line, x0);
            if (x1 < width) fillBlack(line + static_cast<size_t>(x1) * 4, width - x1);
        }
    }
}

}  // namespace

KVVideoConverter::KVVideoConverter(int threads) : threads_(std::max(threads, 1)) {}

KVVideoConverter::~KVVideoConverter() = default;

bool KVVideoConverter::convert(const KVVideoFrame& frame, const Rect& picture, const PixelRect& area,
                               uint8_t* target, size_t stride) {
    const int fw = frame.width(), fh = frame.height();
    const size_t lumaSize = static_cast<size_t>(std::max(fw, 0)) * static_cast<size_t>(std::max(fh, 0));
    const size_t chromaSize =
        static_cast<size_t>(std::max(fw / 2, 0)) * static_cast<size_t>(std::max(fh / 2, 0));
    if (fw < 2 || fh < 2 || frame.luma().size() != lumaSize || frame.chromaB().size() != chromaSize ||
        frame.chromaR().size() != chromaSize || area.isEmpty() || picture.size.width <= 0 ||
        picture.size.height <= 0) {
        return false;
    }
    // Whole chroma samples only: the crop starts on even pixels and spans an even number of them. The
    // last column and row of an odd-sized picture have no chroma of their own and are left out (the
    // rest is stretched over the picture's place).
    const int evenWidth = fw & ~1, evenHeight = fh & ~1;
    const double perPixelX = picture.size.width / evenWidth, perPixelY = picture.size.height / evenHeight;
    const auto crop = [](double from, double to, double perPixel, double origin, int limit) {
        int first = static_cast<int>(std::floor((from - origin) / perPixel));
        int end = static_cast<int>(std::ceil((to - origin) / perPixel));
        first = std::clamp(first, 0, limit) & ~1;
        end = std::clamp(end + (end & 1), 0, limit);
        return std::pair{first, end};
    };
    const auto [sx0, sx1] = crop(area.x, area.x + area.width, perPixelX, picture.origin.x, evenWidth);
    const auto [sy0, sy1] = crop(area.y, area.y + area.height, perPixelY, picture.origin.y, evenHeight);
    // Where the cropped part lands, in area coordinates, rounded to whole pixels.
    const int dx0 = static_cast<int>(std::lround(picture.origin.x + sx0 * perPixelX)) - area.x;
    const int dx1 = static_cast<int>(std::lround(picture.origin.x + sx1 * perPixelX)) - area.x;
    const int dy0 = static_cast<int>(std::lround(picture.origin.y + sy0 * perPixelY)) - area.y;
    const int dy1 = static_cast<int>(std::lround(picture.origin.y + sy1 * perPixelY)) - area.y;
    const int x0 = std::max(dx0, 0), y0 = std::max(dy0, 0);
    const int x1 = std::min(dx1, area.width), y1 = std::min(dy1, area.height);
    if (sx1 - sx0 < 2 || sy1 - sy0 < 2 || x1 <= x0 || y1 <= y0) {
        blackAround(target, stride, area.width, area.height, 0, 0, 0, 0);
        return true;
    }
    // The scaler writes a little past the end of a row, so it never writes into the presented image
    // itself: it scales into a buffer with room for that, and the rows that fall in the area are copied.
    const int width = dx1 - dx0, height = dy1 - dy0;
    const size_t scratchStride = (static_cast<size_t>(width) * 4 + kRowSlack + 63) & ~size_t{63};
    scratch_.resize(scratchStride * static_cast<size_t>(height + 1));
    if (!scale(frame, sx0, sy0, sx1 - sx0, sy1 - sy0, scratch_.data(), scratchStride, width, height))
        return false;
    for (int row = y0; row < y1; ++row) {
        std::memcpy(target + static_cast<size_t>(row) * stride + static_cast<size_t>(x0) * 4,
                    scratch_.data() + static_cast<size_t>(row - dy0) * scratchStride +
                        static_cast<size_t>(x0 - dx0) * 4,
                    static_cast<size_t>(x1 - x0) * 4);
    }
    blackAround(target, stride, area.width, area.height, x0, y0, x1, y1);
    return true;
}

bool KVVideoConverter::scale(const KVVideoFrame& frame, int x, int y, int width, int height, uint8_t* target,
                             size_t stride, int targetWidth, int targetHeight) {
    const Shape shape{width, height, targetWidth, targetHeight};
    if (!context_ || shape_ != shape) {
        shape_ = {};
        // Full-range BT.601 in and out, as the shader converts.
        context_ = platform::media::makeScaler({.sourceWidth = width,
                                                .sourceHeight = height,
                                                .sourceFormat = AV_PIX_FMT_YUV420P,
                                                .sourceFullRange = true,
                                                .targetWidth = targetWidth,
                                                .targetHeight = targetHeight,
                                                .targetFormat = AV_PIX_FMT_RGBA,
                                                .targetFullRange = true,
                                                .flags = SWS_BILINEAR,
                                                .threads = threads_});
        if (!context_) return false;
        shape_ = shape;
    }
    const int fw = frame.width(), cw = fw / 2;
    const auto plane = [](KVVideoFrame::Plane p, int lineSize, int px, int py) {
        return const_cast<uint8_t*>(p.data()) + static_cast<size_t>(py) * static_cast<size_t>(lineSize) +
               static_cast<size_t>(px);
    };
    FrameRef source, destination;
    if (source.frame == nullptr || destination.frame == nullptr) return false;
    const size_t lumaBytes =
        static_cast<size_t>(fw) * static_cast<size_t>(height - 1) + static_cast<size_t>(width);
    const size_t chromaBytes =
        static_cast<size_t>(cw) * static_cast<size_t>(height / 2 - 1) + static_cast<size_t>(width / 2);
    const size_t targetBytes = stride * static_cast<size_t>(targetHeight);
    if (!source.lend(0, plane(frame.luma(), fw, x, y), fw, lumaBytes) ||
        !source.lend(1, plane(frame.chromaB(), cw, x / 2, y / 2), cw, chromaBytes) ||
        !source.lend(2, plane(frame.chromaR(), cw, x / 2, y / 2), cw, chromaBytes) ||
        !destination.lend(0, target, static_cast<int>(stride), targetBytes)) {
        return false;
    }
    source.frame->format = AV_PIX_FMT_YUV420P;
    source.frame->width = width;
    source.frame->height = height;
    source.frame->color_range = AVCOL_RANGE_JPEG;
    destination.frame->format = AV_PIX_FMT_RGBA;
    destination.frame->width = targetWidth;
    destination.frame->height = targetHeight;
    return sws_scale_frame(context_.get(), destination.frame, source.frame) >= 0;
}
