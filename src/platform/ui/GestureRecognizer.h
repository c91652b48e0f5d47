#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/Touch.h"

namespace platform::ui {

class View;
class Window;

enum class GestureState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };
constexpr GestureState kGestureRecognized = GestureState::Ended;

class GestureRecognizer;

// Optional answers that steer a recognizer; every operation has the platform's default.
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
        (void)recognizer;
        return true;
    }
    // Both may recognise at once when either delegate answers yes.
    virtual bool shouldRecognizeSimultaneously(GestureRecognizer& recognizer, GestureRecognizer& other) {
        (void)recognizer, (void)other;
        return false;
    }
    virtual bool shouldReceiveTouch(GestureRecognizer& recognizer, const Touch& touch) {
        (void)recognizer, (void)touch;
        return true;
    }
};

// Turns touches into a gesture. It sees the touches that begin in its view or the view's subviews
// before those views do. Discrete gestures (tap, swipe) go from possible to recognised (Ended) or
// failed; continuous ones (pan, pinch, long press) to began, changed..., then ended or cancelled.
// The actions run at began, changed, ended and cancelled.
//
// Which one wins: the first recogniser to begin (or to be recognised) among those that share its
// touches wins; the others still possible fail, unless a delegate of either allows both at once. A
// recogniser told to wait for another's failure holds its recognition until that one fails (and fails
// itself if the other recognises). When a recogniser with cancelsTouchesInView (the default) wins,
// the view gets touchesCancelled for its touches and hears no more of them.
class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(Action action = {});
    virtual ~GestureRecognizer();
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    void addTarget(Action action);
    void removeAllTargets() { actions_.clear(); }

    GestureState state() const { return state_; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    bool isEnabled() const { return enabled_; }
    // Disabling cancels a gesture in progress.
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouches_; }
    void setCancelsTouchesInView(bool cancels) { cancelsTouches_ = cancels; }
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }

    // The centroid of its touches in `view` (null: window) — where they last were once lifted.
    graphics::Point locationInView(const View* view) const;
    graphics::Point locationOfTouch(size_t index, const View* view) const;
    // Touches on the screen now; at the end, the number that were down.
    size_t numberOfTouches() const;

    virtual bool isContinuous() const = 0;

protected:
    virtual void touchesBegan(const TouchSet& touches, const TouchEvent& event);
    virtual void touchesMoved(const TouchSet& touches, const TouchEvent& event);
    virtual void touchesEnded(const TouchSet& touches, const TouchEvent& event);
    virtual void touchesCancelled(const TouchSet& touches, const TouchEvent& event);
    // Back to possible with no touches; subclasses clear their own state.
    virtual void reset() {}

    // Asks for a state change; the winner rule and failure requirements decide what happens.
    void setState(GestureState state);
    // Touches this recogniser tracks (down now or lifted in this gesture).
    const TouchSet& trackedTouches() const { return touches_; }
    // Touches still down.
    TouchSet activeTouches() const;
    // A one-shot timer on UIClock, cancelled by reset.
    void scheduleTimer(double delay, std::function<void()> task);
    void cancelTimers();

private:
    friend class Window;
    friend class View;

    void applyState(GestureState state);
    void fireActions();
    void doReset();
    bool isPending() const { return pendingState_ != GestureState::Possible; }

    std::vector<Action> actions_;
    GestureState state_ = GestureState::Possible;
    GestureState pendingState_ = GestureState::Possible;  // held back by a failure requirement
    std::weak_ptr<View> view_;
    Window* window_ = nullptr;  // the window whose touches it is tracking
    bool enabled_ = true;
    bool cancelsTouches_ = true;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<std::weak_ptr<GestureRecognizer>> mustFail_;
    TouchSet touches_;
    graphics::Point lastLocation_;  // window coordinates
    size_t lastCount_ = 0;
    std::vector<uint64_t> timers_;
};

using GestureRecognizerPtr = std::shared_ptr<GestureRecognizer>;

}  // namespace platform::ui
