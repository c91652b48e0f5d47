#pragma once

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace platform::ui {

// Draws view trees with Cairo: each visible view at its on-screen (animated) position, transform and
// alpha, its background (colour or pattern), its content image, its custom drawing, then its subviews.
class Renderer {
public:
    // The view and its subviews, in the view's own bounds (its own position and transform left out).
    static Image renderView(const View& view, double scale);
    // Draws the view and its subviews in the current user space taken as the view's own bounds
    // coordinates (what renderView() does into a fresh image; the window host draws into its window).
    // Views wholly outside the context's clip are skipped.
    static void drawView(cairo_t* cr, View& view);
    // Draws `view` (positioned in its superview's coordinates, the current user space) and its subtree.
    static void drawSubtree(cairo_t* cr, View& view);
    // Draws an image into `rect` the way `mode` fills a view.
    static void drawImage(cairo_t* cr, const Image& image, const Rect& rect, ContentMode mode, double alpha = 1.0);

private:
    static void drawContents(cairo_t* cr, View& view, const Rect& bounds);
    // Whether `rect` (current user space) can show anything inside the clip.
    static bool meetsClip(cairo_t* cr, const Rect& rect);
};

}  // namespace platform::ui
