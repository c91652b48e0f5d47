#pragma once

#include <optional>

#include "platform/camera/FrameSource.h"
#include "platform/graphics/Image.h"

namespace platform::camera {

// The size that `width` × `height` takes to fit inside `maxWidth` × `maxHeight` with its aspect kept;
// never larger than the original, never below 1 × 1.
graphics::Size fittedSize(int width, int height, int maxWidth, int maxHeight);

// The picture upright and scaled down (area averaging) to fit the frame bound; the picture itself, shared,
// when it already fits. Null for an empty picture.
graphics::ImagePtr fittedToLimits(const graphics::ImagePtr& picture, const FrameLimits& limits);

}  // namespace platform::camera
