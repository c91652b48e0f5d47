#pragma once

#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"

namespace platform::camera {

// The QR code type, as the phone platform names it.
inline constexpr const char* kMetadataObjectTypeQRCode = "org.iso.QRCode";

// A code found in a frame.
struct MetadataObject {
    std::string type;
    std::string stringValue;
    // The code's corners in the frame's pixels, and the box around them as fractions (0…1) of the frame.
    std::vector<graphics::Point> corners;
    graphics::Rect bounds;
};

}  // namespace platform::camera
