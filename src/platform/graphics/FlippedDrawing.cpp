/*
 * Lets transforms worked out for a y-up canvas draw the same pictures in Cairo's y-down user
 * space, by composing matrices and flipping the y axis before drawing.
 */
#include "platform/graphics/FlippedDrawing.h"

#include <cairo.h>

#include <cmath>

#include "platform/graphics/ImageContext.h"

namespace platform::graphics {

void applyTransform(cairo_t* cr, const AffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr, &m);
}

void flipToYUp(cairo_t* cr, double height) {
    // Translating first and then scaling maps user y to height − y, so y 0 lands at the canvas
    // bottom.
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
}

void drawBitmapYUp(cairo_t* cr, const Image& image, const Rect& rect) {
    const bool finite = std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) &&
                        std::isfinite(rect.size.width) && std::isfinite(rect.size.height);
    if (!cr || image.isEmpty() || !finite || rect.isEmpty()) return;
    cairo_surface_t* surface = image.createSurface();
    cairo_save(cr);
    cairo_translate(cr, rect.origin.x, rect.origin.y + rect.size.height);
    // The negative y scale puts the image's first row at the rectangle's greater y. For rect {0,
    // 10, 20, 30} and a 40 x 60 image, pixel row 0 maps to y 40 and row 60 maps to y 10.
    cairo_scale(cr, rect.size.width / image.width(), -rect.size.height / image.height());
    cairo_set_source_surface(cr, surface, 0, 0);
    // Pad so that a scaled picture's edges do not fade into transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    const auto filter = static_cast<cairo_filter_t>(cairoFilterFor(interpolationQuality(cr)));
    cairo_pattern_set_filter(cairo_get_source(cr), filter);
    cairo_rectangle(cr, 0, 0, image.width(), image.height());
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

}  // namespace platform::graphics
