#pragma once

#include <cstdint>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageContext.h"

namespace platform::graphics {

// Cropping, resizing and redrawing pictures. Results are new pictures at scale 1 and orientation up,
// unless said otherwise; a size that gives no pixels gives an empty picture.

// The content modes resizedImageWithContentMode takes (the view content-mode numbers).
inline constexpr int64_t kResizeAspectFit = 1;
inline constexpr int64_t kResizeAspectFill = 2;

// The pixels of the stored bitmap inside `rect`, in the bitmap's own pixel coordinates (neither scale
// nor orientation applied; the rectangle is widened to whole pixels and cut to the bitmap).
Image croppedImage(const Image& image, const Rect& rect);

// The picture turned upright and resampled to `newSize` pixels.
Image resizedImage(const Image& image, Size newSize, InterpolationQuality quality);

// resizedImage to the size that fits `bounds` (aspect fit: the smaller ratio) or fills it (aspect fill:
// the larger one), keeping the picture's proportions. Any other mode is a caller error: it is logged
// ("Unsupported content mode: <mode>") and the result is empty.
Image resizedImageWithContentMode(const Image& image, int64_t contentMode, Size bounds,
                                  InterpolationQuality quality);

// Draws the stored bitmap through `transform` (a y-up transform, as transformForOrientation makes) into
// an opaque canvas of the smallest whole-pixel size containing `newSize`: into (0, 0, height, width)
// when drawing transposed, else into (0, 0, width, height).
Image resizedImage(const Image& image, Size newSize, const AffineTransform& transform, bool drawTransposed,
                   InterpolationQuality quality);

// The y-up transform that turns the stored bitmap, drawn into a canvas of `newSize`, into the upright
// picture for the image's orientation.
AffineTransform transformForOrientation(const Image& image, Size newSize);

// The picture redrawn upright at its size in points (one pixel per point); the very same image when
// it is upright already.
ImagePtr fixOrientation(const ImagePtr& image);

// The picture (orientation applied) redrawn at `size` points, one pixel per point. A zero width or
// height follows from the other and the picture's proportions; both zero: the picture's own size.
Image imageWithSize(const Image& image, Size size);

}  // namespace platform::graphics
