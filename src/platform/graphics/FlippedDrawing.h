#pragma once

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace platform::graphics {

// Drawing the way a y-up canvas draws (origin at the bottom left, a bitmap's first row at the top of
// the rectangle it fills). The image utilities keep their transforms in that space, where they were
// worked out; these helpers make the same transforms give the same pictures on Cairo's y-down canvas.

// Adds `transform` to the user space of `cr` (it acts on points before what is there already).
void applyTransform(cairo_t* cr, const AffineTransform& transform);
// Makes the user space of `cr` y-up over a canvas `height` units tall.
void flipToYUp(cairo_t* cr, double height);
// Draws the stored bitmap (its orientation not applied) stretched into `rect` with its first row at the
// rectangle's greater y, at the context's interpolation quality. Nothing for an empty image or rectangle.
void drawBitmapYUp(cairo_t* cr, const Image& image, const Rect& rect);

}  // namespace platform::graphics
