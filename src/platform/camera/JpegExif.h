#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/graphics/Image.h"

namespace platform::camera {

// The EXIF orientation tag of a JPEG: how a viewer turns the stored picture to show it upright
// (1 as stored, 3 half a turn, 6 a quarter turn clockwise, 8 a quarter turn counter-clockwise; the
// mirrored values 2, 4, 5 and 7 are read too).

// The JPEG with an EXIF segment that holds only the orientation, placed right after the start marker.
// The bytes unchanged when they are not a JPEG or the orientation is not 1…8.
std::vector<uint8_t> jpegWithExifOrientation(const std::vector<uint8_t>& jpeg, int orientation);

// The orientation the JPEG's EXIF segment names; nothing when it has none or it cannot be read.
std::optional<int> exifOrientationOfJpeg(const std::vector<uint8_t>& jpeg);

// Between EXIF orientations and the picture orientations of the graphics layer.
graphics::ImageOrientation imageOrientationFromExif(int orientation);
int exifFromImageOrientation(graphics::ImageOrientation orientation);

}  // namespace platform::camera
