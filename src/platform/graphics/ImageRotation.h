#pragma once

#include "platform/graphics/Image.h"

namespace platform::graphics {

// Turning pictures. Results are new pictures at scale 1 and orientation up.

// The stored bitmap (its orientation not applied) turned clockwise by `degrees` about its centre, on a
// canvas just large enough for the turned picture. The bitmap fills the image's size in points, so a
// sideways orientation of a picture that is not square stretches it.
Image rotatedByDegrees(const Image& image, double degrees);

// The picture redrawn by its orientation, pixel for pixel: upright, the sides exchanged for the
// sideways orientations. An orientation outside 0…7 is an internal inconsistency: it is logged
// ("Invalid image orientation") and the result is empty.
Image rotateImage(const Image& image);
inline Image rotatedImageByEXIF(const Image& image) { return rotateImage(image); }

}  // namespace platform::graphics
