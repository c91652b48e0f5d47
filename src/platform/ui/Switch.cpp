/*
 * Toggles and draws a fixed 51×31 switch: a capsule track, tinted when on, with a white knob at
 * the matching end. A touch ending inside while the switch is tracking and enabled flips it and
 * sends a value-changed action.
 */
#include "platform/ui/Switch.h"

#include <cairo.h>

#include <cmath>
#include <numbers>

#include "platform/graphics/ImageContext.h"

namespace platform::ui {

Switch::Switch() : Switch(Rect{0, 0, 51, 31}) {}

// The given frame's size is dropped and only its origin is kept.
Switch::Switch(const Rect& frame) : Control(Rect{frame.origin, {51, 31}}) {}

void Switch::setOn(bool on, bool) {
    // Does not send actions; an unchanged value skips the redraw.
    if (on_ == on) return;
    on_ = on;
    setNeedsDisplay();
}

void Switch::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
    // Inside and tracking are read before the base call, so the flip and the send use the same
    // test; handlers then see the new value.
    const bool inside = bounds().contains(touches.front()->locationInView(this));
    const bool tracking = isTracking();
    if (inside && tracking && isEnabled()) {
        on_ = !on_;
        setNeedsDisplay();
    }
    Control::touchesEnded(touches, event);
    if (inside && tracking && isEnabled()) sendActions(kControlEventValueChanged, &event);
}

void Switch::draw(cairo_t* cr, const Rect& r) {
    const double radius = r.size.height / 2;
    cairo_new_path(cr);
    // Two half circles of radius height/2 form the capsule; in a 51×31 rect they are centred at x
    // 15.5 and 35.5.
    cairo_arc(cr, r.minX() + radius, r.midY(), radius, std::numbers::pi / 2, 3 * std::numbers::pi / 2);
    cairo_arc(cr, r.maxX() - radius, r.midY(), radius, -std::numbers::pi / 2, std::numbers::pi / 2);
    cairo_close_path(cr);
    graphics::setSourceColor(cr, on_ ? onTint_ : Color::rgb255(229, 229, 234));
    cairo_fill(cr);
    const double knobX = on_ ? r.maxX() - radius : r.minX() + radius;
    // The knob is 2 points smaller than the track's end radius.
    cairo_arc(cr, knobX, r.midY(), radius - 2, 0, 2 * std::numbers::pi);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
}

}  // namespace platform::ui
