/*
 * Draws a progress bar as a full track colour with the tint colour painted over its leading
 * fraction of the width.
 */
#include "platform/ui/ProgressView.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/ImageContext.h"

namespace platform::ui {

ProgressView::ProgressView() { setUserInteractionEnabled(false); }

ProgressView::ProgressView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

void ProgressView::setProgress(double progress, bool) {
    // NaN would pass through std::clamp unchanged, so it is turned into 0; 1.7 becomes 1.
    progress_ = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
    setNeedsDisplay();
}

void ProgressView::setProgressTintColor(const Color& color) {
    tint_ = color;
    setNeedsDisplay();
}

void ProgressView::setTrackTintColor(const Color& color) {
    track_ = color;
    setNeedsDisplay();
}

void ProgressView::draw(cairo_t* cr, const Rect& r) {
    graphics::fillRect(cr, r, track_);
    // Only the width scales: a 200-point-wide bar at 0.25 fills 50 points.
    graphics::fillRect(cr, {r.origin, {r.size.width * progress_, r.size.height}}, tint_);
}

}  // namespace platform::ui
