/*
 * Turns SDL mouse, wheel and touch-screen events into batches of touches handed to the sink.
 * handle dispatches to onButton, onMotion, onWheel and onFinger. The left button is finger 0, and
 * every two-finger gesture uses fingers 1 and 2 through the single pair_ state. Screen fingers get
 * ids counting up from 16. A pair is started only by beginPair and finished by endPair, which
 * sends the final phase and returns to Idle; a wheel pair is also ended by the rest timer. Until
 * setGeometry is called, the scale is 1 and the window is taken as 1024x768 points.
 */
#include "platform/host/TouchTranslator.h"

#include "platform/foundation/Timer.h"

namespace platform::host {

using graphics::Point;
using ui::TouchInput;
using ui::TouchPhase;

TouchTranslator::TouchTranslator(Sink sink) : sink_(std::move(sink)) {}

// The timer's callback captures this, so it is invalidated before the object goes away.
TouchTranslator::~TouchTranslator() {
    if (wheelRest_) wheelRest_->invalidate();
}

void TouchTranslator::setGeometry(double scale, graphics::Size windowPoints) {
    // A non-positive scale falls back to 1, so toPoints never divides by zero or mirrors
    // positions.
    scale_ = scale > 0 ? scale : 1;
    windowPoints_ = windowPoints;
}

size_t TouchTranslator::fingersDown() const {
    // A pair counts as two fingers in every mode, the wheel included.
    return (mouseDown_ ? 1 : 0) + (pair_.mode != PairMode::Idle ? 2 : 0) + screenFingers_.size();
}

Point TouchTranslator::toPoints(double x, double y) const { return {x / scale_, y / scale_}; }

// With the middle at (100,100) and delta (10,0): a pinch puts the fingers at (160,100) and
// (40,100), so dragging right spreads them. A tap ignores delta. Parallel and wheel pairs shift
// both fingers by delta and keep them 100 points apart.
std::pair<Point, Point> TouchTranslator::pairLocations(const Pair& pair) const {
    const Point m = pair.middle;
    const Point d = pair.delta;
    const double h = kPairHalfSpan;
    switch (pair.mode) {
    case PairMode::Pinch: return {{m.x + h + d.x, m.y + d.y}, {m.x - h - d.x, m.y - d.y}};
    case PairMode::Tap: return {{m.x + h, m.y}, {m.x - h, m.y}};
    default: return {{m.x + h + d.x, m.y + d.y}, {m.x - h + d.x, m.y + d.y}};
    }
}

void TouchTranslator::sendPair(TouchPhase phase) {
    const auto [a, b] = pairLocations(pair_);
    sink_({{kPairFingers[0], phase, a}, {kPairFingers[1], phase, b}});
}

void TouchTranslator::beginPair(PairMode mode, Point middle) {
    // Delta starts at zero, so Began is sent with the fingers at their resting spots.
    pair_ = {mode, middle, {}};
    sendPair(TouchPhase::Began);
}

void TouchTranslator::endPair(TouchPhase phase) {
    if (pair_.mode == PairMode::Idle) return;
    // Drops the pending rest timer so it cannot end a later pair.
    if (pair_.mode == PairMode::Wheel && wheelRest_) {
        wheelRest_->invalidate();
        wheelRest_.reset();
    }
    sendPair(phase);
    // The reset comes after sendPair, because sendPair reads pair_ to place the fingers.
    pair_ = {};
}

bool TouchTranslator::handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (event.button.which == SDL_TOUCH_MOUSEID) return true;  // SDL's copy of a touch: the touch counts
        onButton(event.button, event.type == SDL_MOUSEBUTTONDOWN);
        return true;
    case SDL_MOUSEMOTION:
        if (event.motion.which == SDL_TOUCH_MOUSEID) return true;
        onMotion(event.motion);
        return true;
    case SDL_MOUSEWHEEL:
        if (event.wheel.which == SDL_TOUCH_MOUSEID) return true;
        onWheel(event.wheel);
        return true;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: onFinger(event.tfinger); return true;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE || event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            cancelAll();
            return true;
        }
        return false;
    default: return false;
    }
}

void TouchTranslator::onButton(const SDL_MouseButtonEvent& event, bool down) {
    const Point at = toPoints(event.x, event.y);
    if (event.button == SDL_BUTTON_LEFT) {
        if (down) {
            // A press while the mouse finger or a non-wheel pair is down is ignored. A wheel pair
            // is ended first, because the new gesture would reuse fingers 1 and 2.
            if (mouseDown_ || (pair_.mode != PairMode::Idle && pair_.mode != PairMode::Wheel)) return;
            endWheelScroll();
            const SDL_Keymod mods = SDL_GetModState();
            if (mods & KMOD_CTRL) {
                beginPair(mods & KMOD_SHIFT ? PairMode::Parallel : PairMode::Pinch, at);
                return;
            }
            mouseDown_ = true;
            mouseAt_ = at;
            sink_({{kMouseFinger, TouchPhase::Began, at}});
        } else if (mouseDown_) {
            mouseDown_ = false;
            mouseAt_ = at;
            sink_({{kMouseFinger, TouchPhase::Ended, at}});
        } else if (pair_.mode == PairMode::Pinch || pair_.mode == PairMode::Parallel) {
            pair_.delta = {at.x - pair_.middle.x, at.y - pair_.middle.y};
            endPair(TouchPhase::Ended);
        }
    } else if (event.button == SDL_BUTTON_RIGHT) {
        if (down) {
            if (mouseDown_ || (pair_.mode != PairMode::Idle && pair_.mode != PairMode::Wheel)) return;
            endWheelScroll();
            beginPair(PairMode::Tap, at);
        } else if (pair_.mode == PairMode::Tap) {
            endPair(TouchPhase::Ended);
        }
    }
}

void TouchTranslator::onMotion(const SDL_MouseMotionEvent& event) {
    const Point at = toPoints(event.x, event.y);
    if (mouseDown_) {
        // Motion that maps to the same point sends nothing.
        if (at == mouseAt_) return;
        mouseAt_ = at;
        sink_({{kMouseFinger, TouchPhase::Moved, at}});
    } else if (pair_.mode == PairMode::Pinch || pair_.mode == PairMode::Parallel) {
        const Point delta{at.x - pair_.middle.x, at.y - pair_.middle.y};
        if (delta == pair_.delta) return;
        pair_.delta = delta;
        sendPair(TouchPhase::Moved);
    }
}

void TouchTranslator::onWheel(const SDL_MouseWheelEvent& event) {
    // The wheel does nothing while the mouse finger or another gesture is down.
    if (mouseDown_ || (pair_.mode != PairMode::Idle && pair_.mode != PairMode::Wheel)) return;
    double x = event.preciseX, y = event.preciseY;
    // With a flipped direction SDL reports reversed values, so they are negated back before the
    // step is computed.
    if (event.direction == SDL_MOUSEWHEEL_FLIPPED) x = -x, y = -y;
    // The content follows the fingers: turning the wheel up shows what is above.
    const Point step{-x * kWheelStep, y * kWheelStep};
    // A zero step sends nothing and does not start a pair. For example, preciseY 1 gives step
    // (0,40), which moves both fingers 40 points down.
    if (step == Point{}) return;
    const Point at = toPoints(event.mouseX, event.mouseY);
    if (pair_.mode != PairMode::Wheel) beginPair(PairMode::Wheel, at);
    Pair next = pair_;
    next.delta = {pair_.delta.x + step.x, pair_.delta.y + step.y};
    const auto [a, b] = pairLocations(next);
    const graphics::Rect inside{{0, 0}, windowPoints_};
    // For example, in a 768-point-high window a wheel pair started at y 700 that scrolls down
    // reaches y 780 on its second notch and leaves the rectangle. It is then restarted at the
    // pointer with only this step as its delta.
    if (!inside.contains(a) || !inside.contains(b)) {
        // The fingers would slide off the window: lift them and start again under the pointer.
        endWheelScroll();
        beginPair(PairMode::Wheel, at);
        next = pair_;
        next.delta = step;
    }
    pair_ = next;
    sendPair(TouchPhase::Moved);
    // Every wheel event restarts the timer, so the pair ends kWheelRest seconds after the last
    // notch.
    if (wheelRest_) wheelRest_->invalidate();
    wheelRest_ = foundation::Timer::schedule(foundation::Seconds(kWheelRest), false,
                                             [this](foundation::Timer&) { endWheelScroll(); });
}

void TouchTranslator::endWheelScroll() {
    if (pair_.mode != PairMode::Wheel) return;
    // A last move where the fingers already are (they come to rest, so nothing flings on), then a
    // cancel rather than a lift: a scroll ends the same way, but a button under the pointer is not
    // pressed by turning the wheel.
    sendPair(TouchPhase::Moved);
    endPair(TouchPhase::Cancelled);
}

void TouchTranslator::onFinger(const SDL_TouchFingerEvent& event) {
    const auto key = std::make_pair(event.touchId, event.fingerId);
    // SDL gives finger positions as fractions of the window, so they are scaled by the window's
    // size in points and do not go through scale_. For example, x 0.5 in a 1024-point window
    // becomes 512.
    const Point at{event.x * windowPoints_.width, event.y * windowPoints_.height};
    auto it = screenFingers_.find(key);
    if (event.type == SDL_FINGERDOWN) {
        // A repeated down for a finger already tracked is ignored.
        if (it != screenFingers_.end()) return;
        const int finger = nextScreenFinger_++;
        if (nextScreenFinger_ < kFirstScreenFinger) nextScreenFinger_ = kFirstScreenFinger;
        screenFingers_[key] = finger;
        screenFingerAt_[finger] = at;
        sink_({{finger, TouchPhase::Began, at}});
        return;
    }
    // Motion or a lift for an untracked finger, such as one cleared by cancelAll, is ignored.
    if (it == screenFingers_.end()) return;
    const int finger = it->second;
    if (event.type == SDL_FINGERMOTION) {
        screenFingerAt_[finger] = at;
        sink_({{finger, TouchPhase::Moved, at}});
        return;
    }
    // Only a finger lift reaches this point.
    screenFingers_.erase(it);
    screenFingerAt_.erase(finger);
    sink_({{finger, TouchPhase::Ended, at}});
}

void TouchTranslator::cancelAll() {
    std::vector<TouchInput> cancelled;
    if (mouseDown_) {
        mouseDown_ = false;
        cancelled.push_back({kMouseFinger, TouchPhase::Cancelled, mouseAt_});
    }
    // Mouse and screen fingers go out in one batch; the pair is ended after that with its own
    // batch.
    for (const auto& [finger, at] : screenFingerAt_) cancelled.push_back({finger, TouchPhase::Cancelled, at});
    screenFingers_.clear();
    screenFingerAt_.clear();
    if (!cancelled.empty()) sink_(cancelled);
    // A wheel pair gets its resting move and then a cancel; any other pair is cancelled; endPair
    // does nothing when the pair is idle.
    if (pair_.mode == PairMode::Wheel) {
        endWheelScroll();
    } else {
        endPair(TouchPhase::Cancelled);
    }
}

}  // namespace platform::host
