/*
 * Draws the About panel's website line as a link: the label draws its text, then this adds a
 * one-point underline in the text colour. A tap recognizer, built the first time the view gets a
 * superview, runs the stored action when a tap ends.
 */
#include "screens/connect/KVCustomWebSiteTextView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "screens/KVArtwork.h"

using namespace platform::ui;

KVCustomWebSiteTextView::KVCustomWebSiteTextView() {
    setTextColor(KVArtwork::accent());
    // Turned on so the tap recognizer added later gets the touches.
    setUserInteractionEnabled(true);
}

void KVCustomWebSiteTextView::didMoveToSuperview() {
    Label::didMoveToSuperview();
    // Later moves to another superview keep the one recognizer instead of adding a second.
    if (tap_) return;
    // Made once the view is shared (the action must not keep the view alive).
    std::weak_ptr<View> weak = weak_from_this();
    tap_ = std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        auto self = std::static_pointer_cast<KVCustomWebSiteTextView>(weak.lock());
        if (self && recognizer.state() == GestureState::Ended && self->action_) self->action_();
    });
    addGestureRecognizer(tap_);
}

void KVCustomWebSiteTextView::draw(cairo_t* cr, const Rect& rect) {
    Label::draw(cr, rect);
    if (text().empty()) return;
    // The underline under the text as drawn (left-aligned, one line).
    const Size text = sizeThatFits(rect.size);
    const double width = std::min(text.width, rect.size.width);
    // Example: a rect at y 0 that is 20 tall, with text 14 tall: round((20 + 14) / 2) = 17, less
    // 1.5 gives 15.5, so the 1-wide stroke fills pixel row 15, just above the text's bottom.
    const double y = std::round(rect.origin.y + (rect.size.height + text.height) / 2) - 1.5;
    const Color c = textColor();
    cairo_save(cr);
    cairo_set_source_rgba(cr, c.r(), c.g(), c.b(), c.a());
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, rect.origin.x, y);
    cairo_line_to(cr, rect.origin.x + width, y);
    cairo_stroke(cr);
    cairo_restore(cr);
}
