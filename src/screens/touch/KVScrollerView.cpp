/*
 * Turns vertical pans on this view into scroll offsets for the delegate. One pan recognizer is
 * attached, after the view wakes from a layout or moves to a window, and it holds the view weakly.
 * Each Changed or Ended step that is mostly vertical reports the y distance since the last
 * reported step, negated and scaled by the square root of the vertical speed.
 */
#include "screens/touch/KVScrollerView.h"

#include <cmath>

using platform::graphics::Point;
using platform::ui::GestureRecognizer;
using platform::ui::GestureState;

KVScrollerView::KVScrollerView() = default;

KVScrollerView::KVScrollerView(const platform::graphics::Rect& frame) : View(frame) {}

void KVScrollerView::awakeFromNib() {
    View::awakeFromNib();
    attachRecognizer();
}

void KVScrollerView::didMoveToWindow() {
    View::didMoveToWindow();
    // Made in code: the recognizer is attached once the strip is shared, at latest when it is shown.
    attachRecognizer();
}

void KVScrollerView::attachRecognizer() {
    if (pan_) return;
    std::weak_ptr<View> weak = weak_from_this();
    // Before a shared_ptr owns the view there is no weak reference, so nothing is attached and a
    // later call tries again.
    if (weak.expired()) return;
    pan_ = std::make_shared<platform::ui::PanGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        auto self = std::static_pointer_cast<KVScrollerView>(weak.lock());
        if (!self) return;
        auto& pan = static_cast<platform::ui::PanGestureRecognizer&>(recognizer);
        self->panGestureDidReceive(pan.state(), pan.translationInView(self.get()),
                                   pan.velocityInView(self.get()));
    });
    addGestureRecognizer(pan_);
}

void KVScrollerView::panGestureDidReceive(GestureState state, Point translation, Point velocity) {
    switch (state) {
        case GestureState::Began:
            lastOffset_ = translation;
            break;
        case GestureState::Changed:
        case GestureState::Ended:
            // lastOffset_ is kept on a skipped step, so its distance joins the next vertical one.
            if (std::fabs(velocity.y) > kDirectionRatio * std::fabs(velocity.x)) {
                // Example: translation y going from 40 to 30 at a vertical speed of 100 gives -(30
                // - 40) * 10 = 100.
                const double amount = -(translation.y - lastOffset_.y) * std::sqrt(std::fabs(velocity.y));
                lastOffset_ = translation;
                scrollWithOffset({0, amount});
            }
            break;
        default:
            break;
    }
}

void KVScrollerView::scrollWithOffset(Point offset) {
    // The sender is passed as null; nothing happens once the delegate is gone.
    if (auto target = delegate()) target->touchPadScrollOffset(nullptr, offset);
}
