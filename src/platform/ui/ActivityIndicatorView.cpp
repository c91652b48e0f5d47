/*
 * Draws a wheel of twelve spokes whose brightness trails a lead spoke. While animating, the lead
 * advances one step every twelfth of a second. start and stop set animating_ and the hidden state
 * and request a redraw. nextTimedDisplay tells the view system when the next step is due, and draw
 * derives the lead spoke from the same clock.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include <cairo.h>

#include <cmath>
#include <numbers>

#include "platform/ui/UIClock.h"

namespace platform::ui {

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : style_(style), color_(style == Style::Gray ? Color::gray() : Color::white()) {
    // WhiteLarge gets a 37-point square and the other styles 20; sizeThatFits repeats this rule.
    const double side = style == Style::WhiteLarge ? 37 : 20;
    setFrame({0, 0, side, side});
    setUserInteractionEnabled(false);
    // The view starts hidden, which matches hidesWhenStopped_ defaulting to true while not
    // animating.
    setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
    setNeedsDisplay();
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // While the wheel spins it stays visible; the new setting first shows at the next stop.
    if (!animating_) setHidden(hides);
}

Size ActivityIndicatorView::sizeThatFits(const Size&) const {
    const double side = style_ == Style::WhiteLarge ? 37 : 20;
    return {side, side};
}

namespace {
constexpr int kSpokes = 12;
}  // namespace

double ActivityIndicatorView::nextTimedDisplay() const {
    if (!animating_ || isHidden()) return View::nextTimedDisplay();
    // Gives the next multiple of 1/12 s after now. At now = 2.30: floor(27.6) = 27, so (27 + 1) /
    // 12 ≈ 2.333.
    return (std::floor(UIClock::now() * kSpokes) + 1) / kSpokes;
}

void ActivityIndicatorView::draw(cairo_t* cr, const Rect& r) {
    const double radius = std::min(r.size.width, r.size.height) / 2;
    // One turn a second; the brightest spoke leads.
    const int lead = animating_ ? static_cast<int>(std::fmod(UIClock::now(), 1.0) * kSpokes) : 0;
    cairo_save(cr);
    cairo_translate(cr, r.midX(), r.midY());
    cairo_set_line_width(cr, radius / 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < kSpokes; ++i) {
        const double angle = 2 * std::numbers::pi * i / kSpokes;
        // Age counts the steps behind the lead, wrapped into 0..11. Alpha falls from full at age 0
        // to 1 − 11/14.4 ≈ 0.24 at age 11.
        const int age = (lead - i + kSpokes) % kSpokes;
        cairo_set_source_rgba(cr, color_.r(), color_.g(), color_.b(), color_.a() * (1.0 - age / (kSpokes * 1.2)));
        cairo_move_to(cr, std::cos(angle) * radius * 0.45, std::sin(angle) * radius * 0.45);
        cairo_line_to(cr, std::cos(angle) * radius * 0.9, std::sin(angle) * radius * 0.9);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

}  // namespace platform::ui
