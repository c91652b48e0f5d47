/*
 * Draws views and windows into cairo image contexts and returns the resulting pictures. A failed
 * context gives a 0×0 picture at the context's scale.
 */
#include "screens/util/ViewSnapshots.h"

#include <cairo.h>

#include "platform/graphics/FlippedDrawing.h"
#include "platform/graphics/ImageContext.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

using platform::graphics::Image;
using platform::graphics::ImageContext;
using platform::graphics::Rect;

Image imageRepresentation(const platform::ui::View& view) {
    const Rect bounds = view.bounds();
    ImageContext canvas(bounds.size, 0, /*opaque=*/true);
    if (!canvas.valid()) return Image(0, 0, canvas.scale());
    // The snapshot is taken at the canvas's own scale, so each of its pixels lands on one canvas
    // pixel.
    const Image drawn = view.snapshot(canvas.scale());
    drawn.draw(canvas.cairo(), Rect(0, 0, bounds.size.width, bounds.size.height));
    return canvas.image();
}

Image screenshotImage() {
    auto& app = platform::ui::Application::shared();
    const Rect screen = app.screenBounds();
    ImageContext canvas(screen.size, 0);
    if (!canvas.valid()) return Image(0, 0, canvas.scale());
    cairo_t* cr = canvas.cairo();
    for (const auto& window : app.windows()) {
        if (window->isHidden()) continue;
        const Rect bounds = window->bounds();
        const auto t = window->transform();
        // Save and restore around each window, so every window starts again from the screen's
        // coordinates.
        cairo_save(cr);
        cairo_translate(cr, window->center().x, window->center().y);
        // A transform that cannot be inverted is skipped, and that window is drawn untransformed.
        if (t.isInvertible()) platform::graphics::applyTransform(cr, t);
        // The window's anchor is its centre.
        cairo_translate(cr, -bounds.size.width * 0.5, -bounds.size.height * 0.5);
        window->render(canvas.scale()).draw(cr, Rect(0, 0, bounds.size.width, bounds.size.height));
        cairo_restore(cr);
    }
    return canvas.image();
}
