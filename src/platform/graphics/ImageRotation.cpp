#include "platform/graphics/ImageRotation.h"

#include <cairo.h>

#include <cmath>

#include "platform/foundation/KVLog.h"
#include "platform/graphics/FlippedDrawing.h"
#include "platform/graphics/ImageContext.h"

namespace platform::graphics {

Image rotatedByDegrees(const Image& image, double degrees) {
    const double angle = degrees / 180.0 * M_PI;
    const Size size = image.size();
    const Size canvasSize{std::fabs(size.width * std::cos(angle)) + std::fabs(size.height * std::sin(angle)),
                          std::fabs(size.width * std::sin(angle)) + std::fabs(size.height * std::cos(angle))};
    ImageContext canvas(canvasSize, 1.0);
    if (!canvas.valid()) return Image();
    cairo_t* cr = canvas.cairo();
    cairo_translate(cr, canvasSize.width / 2, canvasSize.height / 2);
    cairo_rotate(cr, angle);
    // The flip and the y-up drawing of the bitmap cancel out: the picture stays the right way up.
    cairo_scale(cr, 1, -1);
    drawBitmapYUp(cr, image, Rect(-size.width / 2, -size.height / 2, size.width, size.height));
    return canvas.image();
}

Image rotateImage(const Image& image) {
    const double w = image.width(), h = image.height();
    AffineTransform transform = AffineTransform::identity();
    Size canvasSize{w, h};
    switch (static_cast<int>(image.orientation())) {
    case 0: break;
    case 1: transform = transform.translated(w, h).rotated(M_PI); break;
    case 2:
        transform = transform.translated(0, w).rotated(3 * M_PI_2);
        canvasSize = {h, w};
        break;
    case 3:
        transform = transform.translated(h, 0).rotated(M_PI_2);
        canvasSize = {h, w};
        break;
    case 4: transform = transform.translated(w, 0).scaled(-1, 1); break;
    case 5: transform = transform.translated(0, h).scaled(1, -1); break;
    case 6:
        transform = transform.translated(h, w).scaled(-1, 1).rotated(3 * M_PI_2);
        canvasSize = {h, w};
        break;
    case 7:
        transform = transform.scaled(-1, 1).rotated(M_PI_2);
        canvasSize = {h, w};
        break;
    default:
        // An orientation outside 0…7 means a caller broke the image: log it and give no picture.
        KVLog("Invalid image orientation");
        return Image();
    }
    ImageContext canvas(canvasSize, 1.0);
    if (!canvas.valid()) return Image();
    cairo_t* cr = canvas.cairo();
    const int orientation = static_cast<int>(image.orientation());
    if (orientation == 2 || orientation == 3) {
        cairo_scale(cr, -1, 1);
        cairo_translate(cr, -h, 0);
    } else {
        // Flipped over the canvas's own height: for the transposing orientations 6 and 7 that is the
        // bitmap's width, and flipping over its height would shift a picture that is not square.
        cairo_scale(cr, 1, -1);
        cairo_translate(cr, 0, -canvasSize.height);
    }
    applyTransform(cr, transform);
    drawBitmapYUp(cr, image, Rect(0, 0, w, h));
    return canvas.image();
}

}  // namespace platform::graphics
