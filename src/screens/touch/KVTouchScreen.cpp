/*
 * Turns the fingers on a transparent view into finger-down, move, up, long-press, pan and pinch
 * calls on its delegate. The six recognizers are made together, once, in awakeFromNib, and act
 * only after addAllGestureRecognizers attaches them. Each action first asks delegateAnswering
 * whether the delegate answers every operation it is about to call, and reports nothing when it
 * does not. A single tap waits for the double tap to fail, and a drag goes to the one-finger or
 * the multi-finger pan depending on how many fingers are down.
 */
#include "screens/touch/KVTouchScreen.h"

using platform::graphics::Color;
using platform::graphics::Point;
using platform::ui::GestureRecognizer;
using platform::ui::GestureState;

namespace {

// The delegate's state numbers: 1 began, 2 changed, 3 ended; 0 for the states that are not reported.
int reportedState(GestureState state) {
    // Possible, Cancelled and Failed all give 0, so a cancelled pinch or multi-finger pan sends
    // the delegate nothing. For example, a pinch in Changed is reported with state 2.
    switch (state) {
        case GestureState::Began:
            return 1;
        case GestureState::Changed:
            return 2;
        case GestureState::Ended:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

KVTouchScreen::KVTouchScreen() {
    setBackgroundColor(Color::clear());
}

KVTouchScreen::KVTouchScreen(const platform::graphics::Rect& frame) : View(frame) {
    setBackgroundColor(Color::clear());
}

void KVTouchScreen::awakeFromNib() {
    View::awakeFromNib();
    setBackgroundColor(Color::clear());
    // tap_ marks that all six recognizers exist, since they are only ever made together below.
    if (tap_) return;  // a layout loaded twice keeps its first recognizers

    // The view owns the recognizers and the recognizers own their actions, so the actions hold the
    // view weakly; a strong capture would keep both alive for good.
    std::weak_ptr<View> weak = weak_from_this();
    using Handler = void (KVTouchScreen::*)(GestureRecognizer&);
    // Wraps a member function so that it runs on the live view, and does nothing once the view is
    // gone. The static cast holds because the weak pointer came from this KVTouchScreen.
    auto action = [weak](Handler handler) {
        return [weak, handler](GestureRecognizer& recognizer) {
            if (auto self = std::static_pointer_cast<KVTouchScreen>(weak.lock()))
                ((*self).*handler)(recognizer);
        };
    };

    doubleTap_ =
        std::make_shared<platform::ui::TapGestureRecognizer>(action(&KVTouchScreen::didDoubleTapOnScreen));
    doubleTap_->setNumberOfTapsRequired(2);
    doubleTap_->setNumberOfTouchesRequired(1);
    tap_ = std::make_shared<platform::ui::TapGestureRecognizer>(action(&KVTouchScreen::didTapOnScreen));
    // Without this, each double tap would also be reported as a single tap before its own two
    // down-up pairs.
    tap_->requireGestureRecognizerToFail(doubleTap_);
    pan_ = std::make_shared<platform::ui::PanGestureRecognizer>(action(&KVTouchScreen::didPanOnScreen));
    // At most one finger here and at least two on the multi-finger pan, so a drag is reported by
    // only one of them.
    pan_->setMaximumNumberOfTouches(1);
    multiFingerPan_ =
        std::make_shared<platform::ui::PanGestureRecognizer>(action(&KVTouchScreen::didMultiFingerPanOnScreen));
    multiFingerPan_->setMinimumNumberOfTouches(2);
    pinch_ = std::make_shared<platform::ui::PinchGestureRecognizer>(action(&KVTouchScreen::didPinchOnScreen));
    longPress_ =
        std::make_shared<platform::ui::LongPressGestureRecognizer>(action(&KVTouchScreen::didLongPressOnScreen));
}

std::vector<std::shared_ptr<GestureRecognizer>> KVTouchScreen::recognizers() const {
    // A touch screen made in code has no recognizers, so adding or removing them does nothing.
    if (!tap_) return {};
    return {tap_, doubleTap_, pan_, multiFingerPan_, pinch_, longPress_};
}

void KVTouchScreen::addAllGestureRecognizers() {
    for (const auto& recognizer : recognizers()) addGestureRecognizer(recognizer);
}

void KVTouchScreen::removeAllGestureRecognizers() {
    for (const auto& recognizer : recognizers()) removeGestureRecognizer(recognizer.get());
}

std::shared_ptr<KVTouchScreenDelegate> KVTouchScreen::delegateAnswering(
    std::initializer_list<KVTouchScreenOperation> ops) const {
    // The delegate is held weakly; once it is gone, nothing is reported.
    auto target = delegate();
    if (!target) return nullptr;
    // All the operations must be answered. A tap asks for both down and up, so the display never
    // gets a down without its up.
    for (KVTouchScreenOperation op : ops)
        if (!target->respondsToTouchScreenOperation(op)) return nullptr;
    return target;
}

void KVTouchScreen::didTapOnScreen(GestureRecognizer& recognizer) {
    // A tap is reported only once it is recognised, not while the recognizer is still deciding.
    if (recognizer.state() != platform::ui::kGestureRecognized) return;
    auto target = delegateAnswering({KVTouchScreenOperation::FingerDown, KVTouchScreenOperation::FingerUp});
    if (!target) return;
    const Point point = recognizer.locationInView(this);
    target->fingerDownOnTouchScreen(*this, point);
    target->fingerUpOnTouchScreen(*this, point);
}

void KVTouchScreen::didDoubleTapOnScreen(GestureRecognizer& recognizer) {
    if (recognizer.state() != platform::ui::kGestureRecognized) return;
    auto target = delegateAnswering({KVTouchScreenOperation::FingerDown, KVTouchScreenOperation::FingerUp});
    if (!target) return;
    const Point point = recognizer.locationInView(this);
    // Two down-up pairs at the same point: a double tap at (10, 20) gives down, up, down, up, all
    // at (10, 20).
    for (int i = 0; i < 2; ++i) {
        target->fingerDownOnTouchScreen(*this, point);
        target->fingerUpOnTouchScreen(*this, point);
    }
}

void KVTouchScreen::didPanOnScreen(GestureRecognizer& recognizer) {
    // Read once, before the switch, and used for whichever state is reported.
    const Point point = recognizer.locationInView(this);
    switch (recognizer.state()) {
        case GestureState::Began:
            if (auto target = delegateAnswering({KVTouchScreenOperation::FingerDown}))
                target->fingerDownOnTouchScreen(*this, point);
            break;
        case GestureState::Changed:
            if (auto target = delegateAnswering({KVTouchScreenOperation::FingerMove}))
                target->fingerMoveOnTouchScreen(*this, point);
            break;
        case GestureState::Ended:
        case GestureState::Cancelled:
            // A drag the platform takes away ends as one that lifts, so that the display keeps no
            // finger down.
            if (auto target = delegateAnswering({KVTouchScreenOperation::FingerUp}))
                target->fingerUpOnTouchScreen(*this, point);
            break;
        default:
            break;
    }
}

void KVTouchScreen::didMultiFingerPanOnScreen(GestureRecognizer& recognizer) {
    const int state = reportedState(recognizer.state());
    if (state == 0) return;
    if (auto target = delegateAnswering({KVTouchScreenOperation::Pan}))
        target->panOnTouchScreen(*this, state, recognizer.numberOfTouches(), recognizer.locationInView(this));
}

void KVTouchScreen::didPinchOnScreen(GestureRecognizer& recognizer) {
    const int state = reportedState(recognizer.state());
    if (state == 0) return;
    // The action is shared as a plain recognizer; when it is not a pinch recognizer, the scale
    // sent is 1.0, meaning no zoom.
    const auto* pinch = dynamic_cast<const platform::ui::PinchGestureRecognizer*>(&recognizer);
    if (auto target = delegateAnswering({KVTouchScreenOperation::Pinch}))
        target->pinchOnTouchScreen(*this, state, pinch ? pinch->scale() : 1.0);
}

void KVTouchScreen::didLongPressOnScreen(GestureRecognizer& recognizer) {
    // Only the lift after the press was recognised: the point where the finger left.
    if (recognizer.state() != GestureState::Ended) return;
    if (auto target = delegateAnswering({KVTouchScreenOperation::LongPress}))
        target->longPressOnTouchScreen(*this, recognizer.locationInView(this));
}
