/*
 * Renders view trees with Cairo. renderView sets up an image context and calls drawView, which
 * draws a root in its own bounds. drawSubtree places each subview by its animated centre,
 * transform and bounds, skips hidden, transparent or unplaceable views, and recurses. drawImage
 * fits images for content modes.
 */
#include "platform/ui/Renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/graphics/ImageContext.h"

namespace platform::ui {

Image Renderer::renderView(const View& constView, double scale) {
    // Drawing clears each view's needs-display flag, so the view cannot stay const.
    View& view = const_cast<View&>(constView);  // drawing clears the needs-display flags
    view.layoutIfNeeded();
    const Rect bounds = view.presentationBounds();
    graphics::ImageContext ctx(bounds.size, scale);
    // A context that could not be created, such as for an empty size, gives an empty image at the
    // same scale.
    if (!ctx.valid()) return Image(0, 0, scale);
    cairo_t* cr = ctx.cairo();
    // Shifts user space so the bounds' origin lands on the image's top-left corner.
    cairo_translate(cr, -bounds.origin.x, -bounds.origin.y);
    drawView(cr, view);
    return ctx.image();
}

void Renderer::drawView(cairo_t* cr, View& view) {
    view.layoutIfNeeded();
    const Rect bounds = view.presentationBounds();
    cairo_save(cr);
    if (view.clipsToBounds()) {
        cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
        cairo_clip(cr);
    }
    if (meetsClip(cr, bounds)) drawContents(cr, view, bounds);
    // Iterates over a copy, so drawing that adds or removes subviews does not invalidate the loop.
    for (const auto& sub : std::vector<ViewPtr>(view.subviews())) drawSubtree(cr, *sub);
    cairo_restore(cr);
}

bool Renderer::meetsClip(cairo_t* cr, const Rect& rect) {
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    // The clip's extents as a rectangle in the current user space.
    return rect.intersects(Rect{x0, y0, x1 - x0, y1 - y0});
}

void Renderer::drawContents(cairo_t* cr, View& view, const Rect& bounds) {
    // Each drawing step gets its own save/restore, so state it changes does not leak into the next
    // step or into subviews.
    cairo_save(cr);
    view.drawBackground(cr, bounds);
    cairo_restore(cr);
    cairo_save(cr);
    view.draw(cr, bounds);
    cairo_restore(cr);
    view.clearNeedsDisplay();
}

void Renderer::drawSubtree(cairo_t* cr, View& view) {
    if (view.isHidden()) return;
    const double alpha = view.presentationAlpha();
    // Nearly invisible views and their subviews are skipped entirely.
    if (alpha <= 0.001) return;
    const Rect bounds = view.presentationBounds();
    const Point center = view.presentationCenter();
    const AffineTransform t = view.presentationTransform();
    // A squashed (singular) or non-finite placement shows nothing, and handing it to Cairo would put the
    // whole context in an error state that blanks everything drawn after it.
    const double parts[] = {t.a, t.b, t.c, t.d, t.tx, t.ty, center.x, center.y,
                            bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
    if (!std::all_of(std::begin(parts), std::end(parts), [](double v) { return std::isfinite(v); }) ||
        !t.isInvertible())
        return;
    cairo_save(cr);
    // Moves to the centre, applies the transform about it, then shifts so the bounds' centre is
    // there: bounds {0,0,100,40} at centre (60,70) start at (10,50).
    cairo_translate(cr, center.x, center.y);
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr, &m);
    cairo_translate(cr, -bounds.size.width / 2 - bounds.origin.x, -bounds.size.height / 2 - bounds.origin.y);
    // A clipped subtree outside the clip draws nothing at all.
    if (view.clipsToBounds() && !meetsClip(cr, bounds)) {
        cairo_restore(cr);
        return;
    }
    // A group blends the whole subtree at once, so overlapping children fade together instead of
    // showing through each other.
    const bool group = alpha < 0.999;
    if (group) cairo_push_group(cr);
    if (view.clipsToBounds()) {
        cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
        cairo_clip(cr);
    }
    if (meetsClip(cr, bounds)) drawContents(cr, view, bounds);
    for (const auto& sub : std::vector<ViewPtr>(view.subviews())) drawSubtree(cr, *sub);
    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
}

void Renderer::drawImage(cairo_t* cr, const Image& image, const Rect& rect, ContentMode mode, double alpha) {
    if (image.isEmpty() || rect.isEmpty()) return;
    const Size s = image.size();
    Rect dst = rect;
    switch (mode) {
    case ContentMode::ScaleToFill: break;
    case ContentMode::AspectFit:
    case ContentMode::AspectFill: {
        // For a 200×100 image in 100×100: fit takes k=0.5 and draws 100×50 at y=25; fill takes k=1
        // and draws 200×100 at x=-50.
        const double sx = rect.size.width / s.width;
        const double sy = rect.size.height / s.height;
        const double k = mode == ContentMode::AspectFit ? std::min(sx, sy) : std::max(sx, sy);
        const Size d{s.width * k, s.height * k};
        dst = {rect.midX() - d.width / 2, rect.midY() - d.height / 2, d.width, d.height};
        break;
    }
    case ContentMode::Center: dst = {rect.midX() - s.width / 2, rect.midY() - s.height / 2, s.width, s.height}; break;
    }
    cairo_save(cr);
    // Fill and Center can spill past `rect`, so drawing is clipped to it.
    if (mode == ContentMode::AspectFill || mode == ContentMode::Center) {
        cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        cairo_clip(cr);
    }
    image.draw(cr, dst, alpha);
    cairo_restore(cr);
}

}  // namespace platform::ui
