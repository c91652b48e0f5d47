/*
 * Implements the base recognizer's bookkeeping: its actions, enabled flag, tracked touches,
 * location reads, state changes and one-shot timers. Subclasses ask for a state through setState;
 * when a window is tracking the recognizer the request goes to that window, otherwise applyState
 * sets it at once, runs the actions for Began, Changed, Ended and Cancelled, and stops the timers
 * on Ended, Cancelled and Failed. Location reads cache the last centroid and count in
 * lastLocation_ and lastCount_, so they still answer after every touch has lifted. doReset brings
 * everything back to Possible and then lets the subclass clear its own state.
 */
#include "platform/ui/GestureRecognizer.h"

#include <algorithm>

#include "platform/ui/UIClock.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

GestureRecognizer::GestureRecognizer(Action action) {
    // Empty actions are dropped so that fireActions never calls an empty function.
    if (action) actions_.push_back(std::move(action));
}

GestureRecognizer::~GestureRecognizer() {
    // Cancels every timer still pending so that UIClock drops its task.
    for (uint64_t id : timers_) UIClock::cancel(id);
}

void GestureRecognizer::addTarget(Action action) {
    if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::setEnabled(bool enabled) {
    // Setting the same value again does nothing, so no extra cancel or reset happens.
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (enabled) return;
    // A gesture in progress is cancelled, which runs the actions. One still possible under a
    // window fails instead, with any held-back state cleared first so that isPending reads false.
    if (state_ == GestureState::Began || state_ == GestureState::Changed) {
        applyState(GestureState::Cancelled);
    } else if (state_ == GestureState::Possible && window_) {
        pendingState_ = GestureState::Possible;
        applyState(GestureState::Failed);
    }
    // The window is told before doReset clears window_.
    if (window_) window_->recognizerRemoved(this);
    doReset();
}

void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other) {
    // Null and self are ignored. The other is kept as a weak_ptr, so this does not keep it alive.
    // Duplicates are not filtered.
    if (other && other.get() != this) mustFail_.push_back(other);
}

namespace {
bool isDown(const std::shared_ptr<Touch>& t) {
    // A touch counts as down until it is Ended or Cancelled.
    return t->phase() != TouchPhase::Ended && t->phase() != TouchPhase::Cancelled;
}
}  // namespace

TouchSet GestureRecognizer::activeTouches() const {
    TouchSet out;
    for (const auto& t : touches_)
        if (isDown(t)) out.push_back(t);
    return out;
}

// The touches that count for the location: those down, or those that lifted in the current event.
static TouchSet locatingTouches(const TouchSet& tracked, double eventTime) {
    // A touch that lifted counts only if its timestamp is no older than the current event. With no
    // window the time is -1.
    TouchSet out;
    for (const auto& t : tracked)
        if (isDown(t) || t->timestamp() >= eventTime) out.push_back(t);
    return out;
}

graphics::Point GestureRecognizer::locationInView(const View* view) const {
    // Averages the window positions. For example, touches at (0,0) and (10,20) give (5,10); the
    // result is then cached for later reads.
    const TouchSet set = locatingTouches(touches_, window_ ? window_->lastEventTimestamp() : -1);
    graphics::Point p = lastLocation_;
    // With no counting touch the cached centroid is returned unchanged.
    if (!set.empty()) {
        p = {};
        for (const auto& t : set) {
            p.x += t->locationInWindow().x;
            p.y += t->locationInWindow().y;
        }
        p.x /= static_cast<double>(set.size());
        p.y /= static_cast<double>(set.size());
        const_cast<GestureRecognizer*>(this)->lastLocation_ = p;
        const_cast<GestureRecognizer*>(this)->lastCount_ = set.size();
    }
    // Converts from window coordinates into the view; a null view keeps window coordinates.
    return view ? view->convertPointFrom(p, nullptr) : p;
}

graphics::Point GestureRecognizer::locationOfTouch(size_t index, const View* view) const {
    const TouchSet set = locatingTouches(touches_, window_ ? window_->lastEventTimestamp() : -1);
    // An index past the counting touches falls back to the centroid.
    if (index >= set.size()) return locationInView(view);
    return set[index]->locationInView(view);
}

size_t GestureRecognizer::numberOfTouches() const {
    const TouchSet set = locatingTouches(touches_, window_ ? window_->lastEventTimestamp() : -1);
    // Once every touch is gone, reports the count cached by the last location read.
    return set.empty() ? lastCount_ : set.size();
}

void GestureRecognizer::touchesBegan(const TouchSet&, const TouchEvent&) {}
void GestureRecognizer::touchesMoved(const TouchSet&, const TouchEvent&) {}
void GestureRecognizer::touchesEnded(const TouchSet&, const TouchEvent&) {}

void GestureRecognizer::touchesCancelled(const TouchSet&, const TouchEvent&) {
    // Touches cancelled mid-gesture cancel it; before it began they make it fail.
    if (state_ == GestureState::Began || state_ == GestureState::Changed) {
        setState(GestureState::Cancelled);
    } else {
        setState(GestureState::Failed);
    }
}

void GestureRecognizer::setState(GestureState state) {
    // Keep the location of the touches that led here for the actions and for later reads.
    (void)locationInView(nullptr);
    if (window_) {
        // The window applies the winner rule and failure requirements, so the state may be held
        // back or refused.
        window_->gestureStateRequested(this, state);
    } else {
        applyState(state);
    }
}

void GestureRecognizer::applyState(GestureState state) {
    state_ = state;
    // Possible and Failed run no actions.
    if (state == GestureState::Began || state == GestureState::Changed || state == GestureState::Ended ||
        state == GestureState::Cancelled) {
        fireActions();
    }
    // A finished gesture needs no timers, so pending ones cannot fire after it ends.
    if (state == GestureState::Ended || state == GestureState::Cancelled || state == GestureState::Failed)
        cancelTimers();
}

void GestureRecognizer::fireActions() {
    // When the recognizer is shared, this reference stops an action that drops the last owner from
    // destroying it mid-loop. The copy of actions_ lets an action add or remove targets while the
    // loop runs.
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    for (const auto& action : std::vector<Action>(actions_)) action(*this);
}

void GestureRecognizer::scheduleTimer(double delay, std::function<void()> task) {
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    // The id lives in a shared holder because the lambda is built before schedule returns the id.
    // The weak pointer skips the task once the recognizer is gone, and the id is erased before the
    // task runs.
    auto holder = std::make_shared<uint64_t>(0);
    *holder = UIClock::schedule(delay, [weak, holder, task = std::move(task)] {
        auto self = weak.lock();
        if (!self) return;
        std::erase(self->timers_, *holder);
        task();
    });
    // Recorded so that cancelTimers and the destructor can cancel it.
    timers_.push_back(*holder);
}

void GestureRecognizer::cancelTimers() {
    for (uint64_t id : timers_) UIClock::cancel(id);
    timers_.clear();
}

void GestureRecognizer::doReset() {
    // Timers are cancelled first so none fires into the cleared state; reset runs last so the
    // subclass sees the base already at Possible.
    cancelTimers();
    state_ = GestureState::Possible;
    pendingState_ = GestureState::Possible;
    touches_.clear();
    window_ = nullptr;
    reset();
}

}  // namespace platform::ui
