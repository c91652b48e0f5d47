/*
 * Tracks a touch from down to up or cancel, keeps the highlighted, disabled and selected flags,
 * and sends target actions. Each flag setter returns early when nothing changes, then calls
 * stateDidChange, which subclasses override to refresh what they draw. Touch handlers set
 * tracking_ on the way down, turn highlight on or off with the finger's position, and clear both
 * at the end. Actions run through sendActions, which calls each target whose event mask shares a
 * bit with the events sent.
 */
#include "platform/ui/Control.h"

namespace platform::ui {

void Control::addTarget(unsigned events, Action action) {
    // Empty actions are dropped, so sendActions can call each stored one.
    if (action) targets_.push_back({events, std::move(action)});
}

void Control::sendActions(unsigned events, const TouchEvent* event) {
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    // Iterates over a copy, so an action may add or remove targets without upsetting this loop.
    for (const Target& t : std::vector<Target>(targets_))
        if (t.events & events) t.action(*this, event);
}

void Control::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // Disabling ends any touch in progress, so later moves and ends are ignored; one
    // stateDidChange covers both changed flags.
    if (!enabled) {
        tracking_ = false;
        highlighted_ = false;
    }
    stateDidChange();
}

void Control::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    stateDidChange();
}

void Control::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    stateDidChange();
}

// Combines the flags as bits: disabled and selected gives 2 | 4 = 6.
unsigned Control::state() const {
    unsigned s = kControlStateNormal;
    if (highlighted_) s |= kControlStateHighlighted;
    if (!enabled_) s |= kControlStateDisabled;
    if (selected_) s |= kControlStateSelected;
    return s;
}

void Control::touchesBegan(const TouchSet&, const TouchEvent& event) {
    if (!enabled_) return;
    tracking_ = true;
    setHighlighted(true);
    sendActions(kControlEventTouchDown, &event);
}

void Control::touchesMoved(const TouchSet& touches, const TouchEvent& event) {
    if (!enabled_ || !tracking_) return;
    // The highlight follows the finger: dragging out of the bounds turns it off and sends drag
    // outside.
    const bool inside = bounds().contains(touches.front()->locationInView(this));
    setHighlighted(inside);
    sendActions(inside ? kControlEventTouchDragInside : kControlEventTouchDragOutside, &event);
}

void Control::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
    if (!enabled_ || !tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    const bool inside = bounds().contains(touches.front()->locationInView(this));
    sendActions(inside ? kControlEventTouchUpInside : kControlEventTouchUpOutside, &event);
}

void Control::touchesCancelled(const TouchSet&, const TouchEvent& event) {
    // Cancel does not check enabled, so a touch tracked before disabling still ends with a cancel.
    if (!tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    sendActions(kControlEventTouchCancel, &event);
}

}  // namespace platform::ui
