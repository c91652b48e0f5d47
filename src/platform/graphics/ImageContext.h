#pragma once

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace platform::graphics {

// How smoothly a picture is resampled when it is drawn scaled or turned, numbered as the phone
// platform's drawing contexts number it.
enum class InterpolationQuality : int {
    Default = 0,  // what the context uses when nothing was chosen (the same as Medium here)
    None = 1,     // nearest pixel
    Low = 2,
    High = 3,
    Medium = 4,
};

// The quality Image::draw and the image utilities use on `cr`; Default until one is set. Kept with the
// context itself (not saved and restored with its state), as the phone platform's contexts keep it.
void setInterpolationQuality(cairo_t* cr, InterpolationQuality quality);
InterpolationQuality interpolationQuality(cairo_t* cr);
// The Cairo filter for a quality.
int cairoFilterFor(InterpolationQuality quality);

// An offscreen canvas of a size in points at a scale: a Cairo context whose user space is in points
// (origin top left), over a bitmap of ceil(size × scale) pixels. Scale 0 is the screen's scale (the
// one Image::preferredScale() holds). Starts transparent; an opaque canvas has no alpha channel at all:
// it starts black and every pixel of its image is opaque. image() takes what was drawn so far.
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
    bool isOpaque() const { return opaque_; }
    void setInterpolationQuality(InterpolationQuality quality) {
        if (cr_) graphics::setInterpolationQuality(cr_, quality);
    }

    Image image() const;

private:
    Size size_;
    double scale_;
    bool opaque_;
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
