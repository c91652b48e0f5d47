/*
 * Crops, resizes and re-orients pictures by drawing them into a fresh ImageContext at scale 1. The
 * orientation path runs through transformForOrientation, which builds a y-up transform.
 * resizedImage and fixOrientation both flip the canvas to y-up first, then apply that transform,
 * then draw the bitmap with drawBitmapYUp. For sideways orientations they draw into a rectangle
 * whose sides are exchanged. A canvas that cannot be made, or a size that gives no pixels, ends in
 * an empty picture.
 */
#include "platform/graphics/ImageResize.h"

#include <cairo.h>

#include <cmath>
#include <string>

#include "platform/foundation/KVLog.h"
#include "platform/graphics/FlippedDrawing.h"

namespace platform::graphics {

namespace {

// Rejects NaN or infinite coefficients and transforms that cannot be inverted, such as a zero
// scale, before they reach Cairo.
bool finiteTransform(const AffineTransform& t) {
    return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
           std::isfinite(t.tx) && std::isfinite(t.ty) && t.isInvertible();
}

}  // namespace

Image croppedImage(const Image& image, const Rect& rect) {
    Image part = image.cropped(rect);
    // The rectangle is in bitmap pixels, so the cut is reset to scale 1 and upright, leaving
    // exactly those raw pixels.
    part.setScale(1.0);
    part.setOrientation(ImageOrientation::Up);
    return part;
}

Image resizedImage(const Image& image, Size newSize, InterpolationQuality quality) {
    // Only the sideways orientations draw the bitmap with its sides exchanged; an upright picture
    // drawn transposed would come out stretched.
    const bool drawTransposed = orientationSwapsSides(image.orientation());
    return resizedImage(image, newSize, transformForOrientation(image, newSize), drawTransposed, quality);
}

Image resizedImageWithContentMode(const Image& image, int64_t contentMode, Size bounds,
                                  InterpolationQuality quality) {
    const Size size = image.size();
    const double horizontalRatio = bounds.width / size.width;
    const double verticalRatio = bounds.height / size.height;
    double ratio = 0;
    // Example: a 200 × 100 picture in 100 × 100 bounds gives ratios 0.5 and 1. Aspect fit takes
    // 0.5 for 100 × 50; aspect fill takes 1 for 200 × 100, which overflows the bounds
    // horizontally.
    if (contentMode == kResizeAspectFit) {
        ratio = std::fmin(horizontalRatio, verticalRatio);
    } else if (contentMode == kResizeAspectFill) {
        ratio = std::fmax(horizontalRatio, verticalRatio);
    } else {
        // A caller error: log it and give no picture rather than end the process.
        KVLog("Unsupported content mode: %lld", static_cast<long long>(contentMode));
        return Image();
    }
    return resizedImage(image, Size{size.width * ratio, size.height * ratio}, quality);
}

Image resizedImage(const Image& image, Size newSize, const AffineTransform& transform, bool drawTransposed,
                   InterpolationQuality quality) {
    // integral() widens to whole pixels, so a 10.2 × 5.7 request becomes an 11 × 6 canvas.
    const Rect newRect = Rect(0, 0, newSize.width, newSize.height).integral();
    if (newRect.isNull() || !std::isfinite(newRect.size.width) || !std::isfinite(newRect.size.height))
        return Image();
    // Sideways orientations draw the bitmap into this rectangle with width and height exchanged,
    // and the transform then turns it to fill newRect.
    const Rect transposedRect(0, 0, newRect.size.height, newRect.size.width);
    ImageContext canvas(newRect.size, 1.0, /*opaque=*/true);
    // The transform is checked only once the canvas exists; either check failing gives an empty
    // picture.
    if (!canvas.valid() || !finiteTransform(transform)) return Image();
    cairo_t* cr = canvas.cairo();
    // The flip comes first so that the orientation transform, built for y-up coordinates, composes
    // on top of it.
    flipToYUp(cr, newRect.size.height);
    applyTransform(cr, transform);
    // The quality is stored on the context itself, so setting it after the transforms still
    // applies to the draw.
    canvas.setInterpolationQuality(quality);
    drawBitmapYUp(cr, image, drawTransposed ? transposedRect : newRect);
    return canvas.image();
}

AffineTransform transformForOrientation(const Image& image, Size newSize) {
    const double w = newSize.width, h = newSize.height;
    AffineTransform t = AffineTransform::identity();
    switch (image.orientation()) {
    // Example for Down with newSize 100 × 50: translating to (100, 50) and then rotating by π maps
    // the bitmap's (0, 0) to (100, 50) and its (100, 50) to (0, 0), a half turn inside the canvas.
    case ImageOrientation::Down:
    case ImageOrientation::DownMirrored: t = t.translated(w, h).rotated(M_PI); break;
    case ImageOrientation::Left:
    case ImageOrientation::LeftMirrored: t = t.translated(w, 0).rotated(M_PI_2); break;
    case ImageOrientation::Right:
    case ImageOrientation::RightMirrored: t = t.translated(0, h).rotated(-M_PI_2); break;
    default: break;
    }
    // Mirroring is a second step on top of the rotation. The sideways mirrored cases flip across h
    // because their bitmap is drawn transposed, h wide.
    switch (image.orientation()) {
    case ImageOrientation::UpMirrored:
    case ImageOrientation::DownMirrored: t = t.translated(w, 0).scaled(-1, 1); break;
    case ImageOrientation::LeftMirrored:
    case ImageOrientation::RightMirrored: t = t.translated(h, 0).scaled(-1, 1); break;
    default: break;
    }
    return t;
}

ImagePtr fixOrientation(const ImagePtr& image) {
    // A null or already upright image is returned as the same pointer, with no redraw.
    if (!image || image->orientation() == ImageOrientation::Up) return image;
    const Size size = image->size();
    // Unlike the canvas in resizedImage, this one keeps its alpha channel, so transparent parts
    // stay transparent.
    ImageContext canvas(size, 1.0);
    // A canvas that cannot be made gives a pointer to an empty picture, not a null pointer.
    if (!canvas.valid()) return makeImage(Image());
    cairo_t* cr = canvas.cairo();
    flipToYUp(cr, size.height);
    applyTransform(cr, transformForOrientation(*image, size));
    const Rect drawn = orientationSwapsSides(image->orientation()) ? Rect(0, 0, size.height, size.width)
                                                                   : Rect(0, 0, size.width, size.height);
    drawBitmapYUp(cr, *image, drawn);
    return makeImage(canvas.image());
}

Image imageWithSize(const Image& image, Size size) {
    const Size own = image.size();
    double width = size.width, height = size.height;
    // Example: a 200 × 100 picture asked for 50 × 0 gets a height of 50 / 200 × 100 = 25.
    if (width == 0 && height == 0) {
        width = own.width;
        height = own.height;
    } else if (height == 0) {
        height = width / own.width * own.height;
    } else if (width == 0) {
        width = height / own.height * own.width;
    }
    ImageContext canvas(Size{width, height}, 1.0);
    if (!canvas.valid()) return Image();
    // image.draw applies the image's orientation itself, unlike the drawBitmapYUp path above.
    image.draw(canvas.cairo(), Rect(0, 0, width, height));
    return canvas.image();
}

}  // namespace platform::graphics
