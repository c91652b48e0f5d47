#pragma once

#include <cstdint>
#include <memory>

#include "platform/graphics/Image.h"

namespace platform::camera {

// One picture from a camera or from a stand-in source: upright, opaque, scaled down to the source's
// frame bound.
struct CameraFrame {
    graphics::ImagePtr image;
    double timestamp = 0;  // seconds since the source started
    uint64_t index = 0;    // 0, 1, 2, ... from each start
};

using CameraFramePtr = std::shared_ptr<const CameraFrame>;

}  // namespace platform::camera
