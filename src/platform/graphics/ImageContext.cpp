/*
 * Keeps a chosen interpolation quality on a Cairo context, maps qualities to Cairo filters, and
 * provides ImageContext, an offscreen image surface whose context is pre-scaled so that drawing is
 * in points. The constructor turns the point size and scale into pixels. It leaves the surface and
 * context null when the size is unusable or Cairo fails, which valid() reports. image() turns the
 * surface contents so far into an Image. setSourceColor and fillRect paint solid or tiled-pattern
 * colours onto any context.
 */
#include "platform/graphics/ImageContext.h"

#include <cairo.h>

#include <cmath>

namespace platform::graphics {

namespace {

// The address of one of these is what a context carries as its quality.
constexpr InterpolationQuality kQualities[] = {InterpolationQuality::Default, InterpolationQuality::None,
                                               InterpolationQuality::Low, InterpolationQuality::High,
                                               InterpolationQuality::Medium};
// Cairo tells user data apart by the key's address, so only this object's address matters; its
// contents are never read.
const cairo_user_data_key_t kQualityKey{};

// Zero picks the screen's scale, and negative, NaN or infinite scales fall back to 1, so scale_ is
// always positive and finite.
double canvasScale(double scale) {
    if (scale == 0) return Image::preferredScale();
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

}  // namespace

void setInterpolationQuality(cairo_t* cr, InterpolationQuality quality) {
    if (!cr) return;
    for (const InterpolationQuality& q : kQualities) {
        if (q == quality) {
            // A pointer into the static table is stored, so no destroy function is needed. A
            // quality not found in the table leaves the previous one in place.
            cairo_set_user_data(cr, &kQualityKey, const_cast<InterpolationQuality*>(&q), nullptr);
            return;
        }
    }
}

InterpolationQuality interpolationQuality(cairo_t* cr) {
    if (!cr) return InterpolationQuality::Default;
    const auto* q = static_cast<const InterpolationQuality*>(cairo_get_user_data(cr, &kQualityKey));
    // A context that was never given a quality has no user data under the key and reports Default.
    return q ? *q : InterpolationQuality::Default;
}

int cairoFilterFor(InterpolationQuality quality) {
    switch (quality) {
    case InterpolationQuality::None: return CAIRO_FILTER_NEAREST;
    case InterpolationQuality::Low: return CAIRO_FILTER_FAST;
    case InterpolationQuality::High: return CAIRO_FILTER_BEST;
    case InterpolationQuality::Default:
    case InterpolationQuality::Medium: break;
    }
    return CAIRO_FILTER_GOOD;
}

ImageContext::ImageContext(Size size, double scale, bool opaque)
    : size_(size), scale_(canvasScale(scale)), opaque_(opaque) {
    // Sizes are checked as doubles: an infinite or huge size must not reach the conversion to int.
    const double w = std::ceil(std::fmax(size.width, 0) * scale_ - 1e-9);
    // The 1e-9 allowance keeps a product that floating point puts a hair above a whole number,
    // such as 33.000000000000004, at 33 pixels instead of 34.
    const double h = std::ceil(std::fmax(size.height, 0) * scale_ - 1e-9);
    // Written as a negation so that a NaN size also fails; 32767 is the largest side a Cairo image
    // surface accepts. On failure the pixel sizes stay 0 and the surface and context stay null.
    if (!(w > 0 && h > 0 && w <= 32767 && h <= 32767)) return;
    pixelWidth_ = static_cast<int>(w);
    pixelHeight_ = static_cast<int>(h);
    // Cairo's image surfaces start zeroed: transparent, or black without an alpha channel.
    surface_ = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, pixelWidth_,
                                          pixelHeight_);
    // Cairo hands back an error surface rather than null, so it must still be destroyed.
    // Everything is then reset so that valid() is false.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        pixelWidth_ = pixelHeight_ = 0;
        return;
    }
    cr_ = cairo_create(surface_);
    // Scaling once here puts user space in points: at scale 2, a 1 × 1 point rectangle covers 2 ×
    // 2 pixels.
    cairo_scale(cr_, scale_, scale_);
}

ImageContext::~ImageContext() {
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
}

Image ImageContext::image() const {
    // An invalid canvas, or a surface that Image::fromSurface rejects, gives an empty image that
    // still carries the canvas scale.
    if (!surface_) return Image(0, 0, scale_);
    std::optional<Image> img = Image::fromSurface(surface_, scale_);
    return img ? std::move(*img) : Image(0, 0, scale_);
}

void setSourceColor(cairo_t* cr, const Color& color) {
    if (const ImagePtr& img = color.patternImage(); img && !img->isEmpty()) {
        const Image up = img->upright();
        cairo_surface_t* surface = up.createSurface();
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_matrix_t m;
        // The pattern matrix maps user space to pattern space, so at image scale 2 one point steps
        // two bitmap pixels and each tile shows at its size in points.
        cairo_matrix_init_scale(&m, up.scale(), up.scale());  // pattern space is the bitmap's pixels
        cairo_pattern_set_matrix(pattern, &m);
        cairo_set_source(cr, pattern);
        // cairo_set_source keeps its own reference to the pattern, which in turn references the
        // surface, so both local references can be dropped here.
        cairo_pattern_destroy(pattern);
        cairo_surface_destroy(surface);
        return;
    }
    cairo_set_source_rgba(cr, color.r(), color.g(), color.b(), color.a());
}

void fillRect(cairo_t* cr, const Rect& rect, const Color& color) {
    if (!cr || color.isClear() || rect.isEmpty()) return;
    // Saving and restoring keeps the new source and path out of the caller's context state.
    cairo_save(cr);
    setSourceColor(cr, color);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace platform::graphics
