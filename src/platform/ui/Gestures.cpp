/*
 * Implements five recognizers (tap, long press, pan, pinch and swipe) on the base class's touch
 * hooks. Each reads the base's active touches in window coordinates, compares them with the
 * GestureDefaults thresholds or its own settings, and asks for a state through setState, which
 * leaves the final say to the base and window. Each keeps its own per-gesture fields, which its
 * reset override clears when the base's doReset calls it. The pan keeps time-stamped translation
 * samples to compute velocity; the pinch compares the distance between the first two active
 * touches with the distance when the second finger landed.
 */
#include "platform/ui/Gestures.h"

#include <cmath>

#include "platform/ui/UIClock.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {
using graphics::Point;

// Straight-line distance in points.
double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A window-space vector in a view's coordinates.
Point vectorIn(const View* view, const Point& v) {
    // Converting both the origin and the vector and subtracting removes the view's offset. For a
    // view at (100,50) with no scaling, (5,0) maps to (5,0).
    if (!view) return v;
    const Point a = view->convertPointFrom(Point{0, 0}, nullptr);
    const Point b = view->convertPointFrom(v, nullptr);
    return {b.x - a.x, b.y - a.y};
}

Point vectorFrom(const View* view, const Point& v) {
    // The inverse of vectorIn: a vector in view coordinates converted back to window coordinates.
    if (!view) return v;
    const Point a = view->convertPointTo(Point{0, 0}, nullptr);
    const Point b = view->convertPointTo(v, nullptr);
    return {b.x - a.x, b.y - a.y};
}

bool continuing(GestureState s) { return s == GestureState::Began || s == GestureState::Changed; }
}  // namespace

// Tap

void TapGestureRecognizer::touchesBegan(const TouchSet& touches, const TouchEvent&) {
    // A finger landing before the multi-tap timer fires cancels that timer.
    cancelTimers();  // the next tap came in time
    // Landing points are keyed by the touch's address.
    for (const auto& t : touches) starts_[t.get()] = t->locationInWindow();
    const size_t down = activeTouches().size();
    // Tracks the most fingers that were down at once in this tap; more than the required number
    // fails at once.
    maxTouches_ = std::max(maxTouches_, down);
    if (down > static_cast<size_t>(touchesRequired_)) setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesMoved(const TouchSet& touches, const TouchEvent&) {
    for (const auto& t : touches) {
        auto it = starts_.find(t.get());
        // A finger that moves more than 10 points from where it landed fails the tap.
        if (it != starts_.end() && distance(it->second, t->locationInWindow()) > GestureDefaults::kTapMovement) {
            setState(GestureState::Failed);
            return;
        }
    }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
    // The lift position is checked for movement too.
    touchesMoved(touches, event);
    // Waits until every finger has lifted, and does nothing once the tap has failed.
    if (state() != GestureState::Possible || !activeTouches().empty()) return;
    // For example, with 2 required but only one finger ever down, maxTouches_ is 1 and the tap
    // fails.
    if (maxTouches_ != static_cast<size_t>(touchesRequired_)) {
        setState(GestureState::Failed);
        return;
    }
    maxTouches_ = 0;
    // With 2 taps required, the first lift makes tapsDone_ 1 and starts the timer. The second
    // finger cancels that timer in touchesBegan, and the second lift reaches 2 and recognizes.
    if (++tapsDone_ >= taps_) {
        setState(kGestureRecognized);
        return;
    }
    // If no next tap lands within 0.35 s, the tap fails.
    scheduleTimer(GestureDefaults::kMultiTapInterval, [this] {
        if (state() == GestureState::Possible) setState(GestureState::Failed);
    });
}

void TapGestureRecognizer::reset() {
    tapsDone_ = 0;
    maxTouches_ = 0;
    starts_.clear();
}

// Long press

void LongPressGestureRecognizer::touchesBegan(const TouchSet& touches, const TouchEvent&) {
    // Landing points are stored even after the press began.
    for (const auto& t : touches) starts_[t.get()] = t->locationInWindow();
    const size_t down = activeTouches().size();
    if (state() != GestureState::Possible) return;
    if (down > static_cast<size_t>(touchesRequired_)) {
        setState(GestureState::Failed);
        return;
    }
    // timing_ keeps a second timer from starting. The timer checks the count again, so a finger
    // that lifted or was added meanwhile stops the press from beginning.
    if (down == static_cast<size_t>(touchesRequired_) && !timing_) {
        timing_ = true;
        scheduleTimer(duration_, [this] {
            timing_ = false;
            if (state() == GestureState::Possible &&
                activeTouches().size() == static_cast<size_t>(touchesRequired_))
                setState(GestureState::Began);
        });
    }
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet& touches, const TouchEvent&) {
    // Once begun, every move is a change; the movement limit only applies before that.
    if (continuing(state())) {
        setState(GestureState::Changed);
        return;
    }
    for (const auto& t : touches) {
        auto it = starts_.find(t.get());
        // Moving farther than allowableMovement before the time is up fails the press.
        if (it != starts_.end() && distance(it->second, t->locationInWindow()) > movement_) {
            setState(GestureState::Failed);
            return;
        }
    }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet&, const TouchEvent&) {
    // Any lift ends a press in progress or fails one that has not begun.
    setState(continuing(state()) ? GestureState::Ended : GestureState::Failed);
}

void LongPressGestureRecognizer::reset() {
    timing_ = false;
    starts_.clear();
}

// Pan

Point PanGestureRecognizer::centroid() const {
    // Centroid of the fingers down, in window points; (0,0) when none are down.
    const TouchSet set = activeTouches();
    Point p;
    if (set.empty()) return p;
    for (const auto& t : set) {
        p.x += t->locationInWindow().x;
        p.y += t->locationInWindow().y;
    }
    return {p.x / static_cast<double>(set.size()), p.y / static_cast<double>(set.size())};
}

void PanGestureRecognizer::rebase(const Point& before) {
    const Point c = centroid();
    // Moves the zero point so that the current centroid gives the earlier translation. For
    // example, with translation (30,0) and a new centroid of (200,100), base_ becomes (170,100),
    // and the translation stays (30,0).
    base_ = {c.x - before.x, c.y - before.y};
}

void PanGestureRecognizer::sample(double time) {
    const Point c = centroid();
    samples_.push_back({time, {c.x - base_.x, c.y - base_.y}});
    // Drops samples older than 0.1 s but always keeps two. For samples at 0, 0.05 and 0.2, only
    // the one at 0 goes.
    while (samples_.size() > 2 && time - samples_.front().first > GestureDefaults::kVelocityWindow)
        samples_.pop_front();
}

void PanGestureRecognizer::touchesBegan(const TouchSet& touches, const TouchEvent& event) {
    const size_t down = activeTouches().size();
    // True when every finger that is down landed in this event.
    if (down == touches.size()) {
        // The first fingers: translation starts here.
        base_ = start_ = centroid();
        samples_.clear();
    } else {
        // More fingers: keep the translation continuous.
        const Point before = samples_.empty() ? Point{} : samples_.back().second;
        rebase(before);
        // While still possible, the threshold is measured again from the new centroid.
        if (state() == GestureState::Possible) start_ = centroid();
    }
    sample(event.timestamp());
}

void PanGestureRecognizer::touchesMoved(const TouchSet&, const TouchEvent& event) {
    sample(event.timestamp());
    const size_t down = activeTouches().size();
    if (state() == GestureState::Possible) {
        const Point c = centroid();
        // Begins only with the allowed number of fingers and once the centroid has moved more than
        // 10 points.
        if (down >= min_ && down <= max_ && distance(c, start_) > GestureDefaults::kPanThreshold)
            setState(GestureState::Began);
        return;
    }
    if (continuing(state())) setState(GestureState::Changed);
}

void PanGestureRecognizer::touchesEnded(const TouchSet&, const TouchEvent& event) {
    const size_t down = activeTouches().size();
    // The velocity at the lift comes from the movement just before it.
    endVelocity_ = velocityInView(nullptr);
    if (continuing(state())) {
        if (down < min_ || down == 0) {
            setState(GestureState::Ended);
            return;
        }
        // Some fingers remain: the translation continues from the remaining fingers without a
        // jump.
        rebase(samples_.empty() ? Point{} : samples_.back().second);
        sample(event.timestamp());
        return;
    }
    // A pan that has not begun fails when the last finger lifts; otherwise the threshold restarts
    // from the remaining fingers.
    if (down == 0) {
        setState(GestureState::Failed);
    } else {
        rebase(samples_.empty() ? Point{} : samples_.back().second);
        start_ = centroid();
    }
}

Point PanGestureRecognizer::translationInView(const View* view) const {
    // With no finger down, the last sampled translation stands.
    Point t = samples_.empty() ? Point{} : samples_.back().second;
    if (!activeTouches().empty()) {
        const Point c = centroid();
        t = {c.x - base_.x, c.y - base_.y};
    }
    return vectorIn(view, t);
}

void PanGestureRecognizer::setTranslation(const Point& translation, const View* view) {
    const Point t = vectorFrom(view, translation);
    const Point c = activeTouches().empty() ? Point{base_.x, base_.y} : centroid();
    const Point current = samples_.empty() ? Point{} : samples_.back().second;
    // Shifts the zero point so that the current translation reads as the given one. The samples
    // shift by the same amount, so the velocity does not change. For example, setting (0,0) when
    // the translation is (30,0) moves every sample by (-30,0).
    base_ = {c.x - t.x, c.y - t.y};
    if (activeTouches().empty()) base_ = {base_.x + current.x, base_.y + current.y};
    for (auto& s : samples_) s.second = {s.second.x - current.x + t.x, s.second.y - current.y + t.y};
}

Point PanGestureRecognizer::velocityInView(const View* view) const {
    // After the lift, reports the velocity saved at that moment.
    if (activeTouches().empty() && !continuing(state())) return vectorIn(view, endVelocity_);
    if (samples_.size() < 2) return {};
    const auto& a = samples_.front();
    const auto& b = samples_.back();
    const double dt = b.first - a.first;
    if (dt <= 0) return {};
    // For samples (0.05,(10,0)) and (0.15,(30,0)), the velocity is (200,0) points per second.
    return vectorIn(view, {(b.second.x - a.second.x) / dt, (b.second.y - a.second.y) / dt});
}

void PanGestureRecognizer::reset() {
    samples_.clear();
    base_ = start_ = endVelocity_ = {};
}

// Pinch

double PinchGestureRecognizer::spread() const {
    const TouchSet set = activeTouches();
    // Uses only the first two active touches; with fewer than two it is 0.
    if (set.size() < 2) return 0;
    return distance(set[0]->locationInWindow(), set[1]->locationInWindow());
}

void PinchGestureRecognizer::setScale(double scale) {
    const double d = spread();
    scale_ = scale;
    // Sets the reference distance so that the current spread gives the new scale. For example, a
    // spread of 100 at scale 2 sets it to 50, and a later spread of 150 reads 3.
    if (d > 0 && scale > 0) initial_ = d / scale;
}

void PinchGestureRecognizer::touchesBegan(const TouchSet&, const TouchEvent& event) {
    // The reference distance is taken once, when the second finger is down; 0 means it is not set
    // yet.
    if (activeTouches().size() >= 2 && initial_ <= 0) {
        initial_ = spread();
        lastTime_ = event.timestamp();
    }
}

void PinchGestureRecognizer::touchesMoved(const TouchSet&, const TouchEvent& event) {
    if (initial_ <= 0 || activeTouches().size() < 2) return;
    const double d = spread();
    const double newScale = d / initial_;
    const double dt = event.timestamp() - lastTime_;
    // Scale change per second since the previous move; left unchanged when no time has passed.
    if (dt > 0) velocity_ = (newScale - scale_) / dt;
    lastTime_ = event.timestamp();
    if (state() == GestureState::Possible) {
        // For example, with a reference of 100 and a spread of 109, the pinch begins at scale
        // 1.09.
        if (std::fabs(d - initial_) > GestureDefaults::kPinchThreshold) {
            scale_ = newScale;
            setState(GestureState::Began);
        }
        return;
    }
    scale_ = newScale;
    if (continuing(state())) setState(GestureState::Changed);
}

void PinchGestureRecognizer::touchesEnded(const TouchSet&, const TouchEvent&) {
    if (continuing(state())) {
        // Ends when fewer than two fingers remain.
        if (activeTouches().size() < 2) setState(GestureState::Ended);
        return;
    }
    // A pinch that has not begun fails only when every finger has lifted.
    if (activeTouches().empty()) setState(GestureState::Failed);
}

void PinchGestureRecognizer::reset() {
    initial_ = 0;
    scale_ = 1;
    velocity_ = 0;
}

// Swipe

void SwipeGestureRecognizer::touchesBegan(const TouchSet&, const TouchEvent& event) {
    const TouchSet down = activeTouches();
    // More fingers than required fails the swipe.
    if (down.size() > static_cast<size_t>(touchesRequired_)) {
        setState(GestureState::Failed);
        return;
    }
    Point c;
    for (const auto& t : down) {
        // The start is the centroid of the fingers down, along with the time.
        c.x += t->locationInWindow().x / static_cast<double>(down.size());
        c.y += t->locationInWindow().y / static_cast<double>(down.size());
    }
    start_ = c;
    startTime_ = event.timestamp();
}

void SwipeGestureRecognizer::touchesMoved(const TouchSet&, const TouchEvent& event) {
    const TouchSet down = activeTouches();
    // Moves are ignored until exactly the required number of fingers is down.
    if (down.size() != static_cast<size_t>(touchesRequired_)) return;
    Point c;
    for (const auto& t : down) {
        c.x += t->locationInWindow().x / static_cast<double>(down.size());
        c.y += t->locationInWindow().y / static_cast<double>(down.size());
    }
    const double dx = c.x - start_.x;
    const double dy = c.y - start_.y;
    // Taking longer than 0.5 s from the last landing fails the swipe.
    if (event.timestamp() - startTime_ > GestureDefaults::kSwipeMaxDuration) {
        setState(GestureState::Failed);
        return;
    }
    // The larger axis decides the direction; a tie counts as horizontal.
    const bool horizontal = std::fabs(dx) >= std::fabs(dy);
    const double along = horizontal ? std::fabs(dx) : std::fabs(dy);
    const double across = horizontal ? std::fabs(dy) : std::fabs(dx);
    // Keeps waiting until the stroke reaches 50 points.
    if (along < GestureDefaults::kSwipeDistance) return;
    unsigned dir = horizontal ? (dx > 0 ? kSwipeRight : kSwipeLeft) : (dy > 0 ? kSwipeDown : kSwipeUp);
    // For example, dx 60 and dy 20 make a rightward stroke with 20 ≤ 30, so it is recognized if
    // the mask includes right. With dy 40 it fails.
    if ((direction_ & dir) && across <= along / 2) {
        setState(kGestureRecognized);
    } else {
        setState(GestureState::Failed);
    }
}

void SwipeGestureRecognizer::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
    touchesMoved(touches, event);
    // A lift before the distance is reached fails the swipe.
    if (state() == GestureState::Possible) setState(GestureState::Failed);
}

void SwipeGestureRecognizer::reset() {
    start_ = {};
    startTime_ = 0;
}

}  // namespace platform::ui
