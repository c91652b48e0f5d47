#pragma once

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace platform::graphics {

// An offscreen canvas of a size in points at a scale: a Cairo context whose user space is in points
// (origin top left), over a bitmap of ceil(size × scale) pixels. Starts transparent, or black when
// opaque. image() takes what was drawn so far.
class ImageContext {
public:
    ImageContext(Size size, double scale = 1.0, bool opaque = false);
    ~ImageContext();
    ImageContext(const ImageContext&) = delete;
    ImageContext& operator=(const ImageContext&) = delete;

    cairo_t* cairo() const { return cr_; }
    Size size() const { return size_; }
    double scale() const { return scale_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    bool valid() const { return cr_ != nullptr; }

    Image image() const;

private:
    Size size_;
    double scale_;
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

// Sets `color` as the source of `cr`: a solid colour, or its pattern image tiled from the user-space
// origin at the image's scale.
void setSourceColor(cairo_t* cr, const Color& color);
// Fills `rect` with `color` (nothing for a clear colour).
void fillRect(cairo_t* cr, const Rect& rect, const Color& color);

}  // namespace platform::graphics
