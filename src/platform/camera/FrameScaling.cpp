/*
 * Computes aspect-kept sizes within a bound and scales pictures down to them with libswscale's
 * area averaging. A picture that is not Up is turned upright first, so the stored pixels match the
 * way the picture is shown.
 */
#include "platform/camera/FrameScaling.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace platform::camera {

graphics::Size fittedSize(int width, int height, int maxWidth, int maxHeight) {
    if (width <= 0 || height <= 0) return {0, 0};
    // One factor serves both axes: the smallest of 1 and the two ratios, so the result never
    // grows, and a bound of 0 or less counts as 1. For example, 4000 × 3000 in 1920 × 1920 gives
    // min(1, 0.48, 0.64) = 0.48, which is 1920 × 1440.
    const double factor = std::min({1.0, static_cast<double>(std::max(maxWidth, 1)) / width,
                                    static_cast<double>(std::max(maxHeight, 1)) / height});
    // Halves round up and each side stays at least 1, so 5000 × 2 in 1920 × 1920 gives 1920 × 1
    // instead of a zero height.
    return {std::max(1.0, std::floor(width * factor + 0.5)), std::max(1.0, std::floor(height * factor + 0.5))};
}

graphics::ImagePtr fittedToLimits(const graphics::ImagePtr& picture, const FrameLimits& limits) {
    if (!picture || picture->isEmpty()) return nullptr;
    graphics::ImagePtr upright = picture;
    if (picture->orientation() != graphics::ImageOrientation::Up) upright = graphics::makeImage(picture->upright());
    const graphics::Size size =
        fittedSize(upright->width(), upright->height(), limits.maxFrameWidth, limits.maxFrameHeight);
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    // When the fitted size equals the upright size, no scaling is done and the upright picture is
    // shared as it is.
    if (width == upright->width() && height == upright->height()) return upright;

    // Premultiplied RGBA averages correctly as it is.
    SwsContext* scaler = sws_getContext(upright->width(), upright->height(), AV_PIX_FMT_RGBA, width, height,
                                        AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr);
    if (!scaler) return nullptr;
    graphics::Image scaled(width, height);
    const uint8_t* source[4] = {upright->data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {static_cast<int>(upright->stride()), 0, 0, 0};
    uint8_t* target[4] = {scaled.data(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {static_cast<int>(scaled.stride()), 0, 0, 0};
    const int rows = sws_scale(scaler, source, sourceStride, 0, upright->height(), target, targetStride);
    // The context is freed before the row check, so it is released on both the success path and
    // the failure path.
    sws_freeContext(scaler);
    if (rows != height) return nullptr;
    return graphics::makeImage(std::move(scaled));
}

}  // namespace platform::camera
