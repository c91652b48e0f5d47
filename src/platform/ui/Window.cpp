/*
 * Turns raw finger inputs into Touch objects, hit-tests each new finger and attaches the enabled
 * gesture recognizers found from the hit view up to the root. It then delivers each change to
 * those recognizers first, then to views, grouped per view and phase. When a recognizer asks to
 * change state, gestureStateRequested arbitrates among the recognizers in active_: mustFail links
 * hold a request pending, and shared touches let the first to recognise win. recognizerFailed
 * replays held requests, and resetFinishedRecognizers drops recognizers once none of their fingers
 * is down. The window also coalesces layout into one run-loop pass and collects damage, calling
 * the display handler when a clean window first gets something to draw.
 */
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/UIClock.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

namespace {
constexpr double kMultiTapInterval = 0.35;  // s between a lift and the next touch of a multi-tap
constexpr double kMultiTapSlop = 40;        // points between the taps of a multi-tap
constexpr double kTapMovement = 10;         // points a finger may move and still be a tap

// Ended, Cancelled and Failed: such a recognizer gets no new touches or deliveries until it is
// reset.
bool terminal(GestureState s) {
    return s == GestureState::Ended || s == GestureState::Cancelled || s == GestureState::Failed;
}
// Began or Changed: a continuous gesture under way, which counts as having won against recognizers
// sharing its touches.
bool inProgress(GestureState s) { return s == GestureState::Began || s == GestureState::Changed; }
double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

// Stored points are in window coordinates as sendTouches records them. A null view returns them
// unchanged; otherwise they are converted with a null source view.
Point Touch::locationInView(const View* view) const {
    if (!view) return location_;
    return view->convertPointFrom(location_, nullptr);
}

Point Touch::previousLocationInView(const View* view) const {
    if (!view) return previous_;
    return view->convertPointFrom(previous_, nullptr);
}

// Scans every touch of the event, changed or not, keeping those whose hit view is the given view
// or lies inside it. A null view yields an empty set.
TouchSet TouchEvent::touchesForView(const View* view) const {
    TouchSet out;
    for (const auto& t : all_)
        if (auto v = t->view(); v && view && v->isDescendantOf(view)) out.push_back(t);
    return out;
}

// Matches by pointer against each touch's recognizer list, so a recognizer removed through
// recognizerRemoved no longer finds its touches.
TouchSet TouchEvent::touchesForGestureRecognizer(const GestureRecognizer* recognizer) const {
    TouchSet out;
    for (const auto& t : all_) {
        const auto& recs = t->gestureRecognizers();
        if (std::any_of(recs.begin(), recs.end(), [&](const auto& r) { return r.get() == recognizer; }))
            out.push_back(t);
    }
    return out;
}

Window::Window() : Window(Application::shared().screenBounds()) {}

// The window is its own window_. Damage starts bounded by the window's bounds, and
// boundsSizeDidChange keeps that bound in step.
Window::Window(const Rect& frame) : View(frame) {
    window_ = this;
    damage_.setBounds(bounds());
}

Window::~Window() {
    *alive_ = false;
    // Views left behind lose their window pointer. The loop below walks a copy of active_, so it
    // holds even if active_ changes during doReset.
    for (auto& sub : subviews()) sub->clearWindow();
    // Recognizers in the middle of a gesture start afresh (their timers stopped): otherwise they would
    // finish alone, with no window to reset them, and stay finished wherever their view goes next.
    for (auto& rec : std::vector<std::shared_ptr<GestureRecognizer>>(active_)) rec->doReset();
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

// Appearance callbacks run only while this is the key window, each bracketing the view's removal
// or insertion. The new view fills the bounds with a flexible mask so it follows resizes, and goes
// in at index 0, below other subviews. The same controller is a no-op, and null only removes the
// old one.
void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (controller == root_) return;
    const bool visible = isKeyWindow();
    auto old = root_;
    if (old) {
        if (visible) old->beginAppearance(false, false);
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
        if (visible) old->endAppearance();
    }
    root_ = std::move(controller);
    if (!root_) return;
    const ViewPtr& v = root_->view();
    v->setFrame(bounds());
    v->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    if (visible) root_->beginAppearance(true, false);
    insertSubview(v, 0);
    if (visible) root_->endAppearance();
}

// Needs the window to be owned by a shared_ptr. The root's appearance runs only if it has not
// already appeared, so a second call does not repeat it.
void Window::makeKeyAndVisible() {
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    Application::shared().setKeyWindow(self);
    setHidden(false);
    if (root_ && !root_->isAppeared()) {
        root_->beginAppearance(true, false);
        root_->endAppearance();
    }
}

// Layout and drawing

void Window::scheduleLayoutPass() {
    // One pending pass at most, and layoutPass clears the flag. A window not owned by a shared_ptr
    // schedules nothing and lays out only in an explicit layoutPass or render. The weak capture
    // lets the window die before the block runs.
    if (layoutScheduled_) return;
    std::weak_ptr<View> weak = weak_from_this();
    if (weak.expired()) return;
    layoutScheduled_ = true;
    foundation::RunLoop::main().async([weak] {
        if (auto self = std::static_pointer_cast<Window>(weak.lock())) self->layoutPass();
    });
}

void Window::layoutPass() {
    // Cleared before laying out, so a layout request made during layoutIfNeeded schedules a fresh
    // pass.
    layoutScheduled_ = false;
    layoutIfNeeded();
}

void Window::noteNeedsDisplay(const Rect& windowRect) {
    const bool wasClean = damage_.isEmpty();
    damage_.add(windowRect);
    // Fires only on the clean-to-dirty transition. Three rects noted in a row give one call, until
    // render or takeDirtyRegion clears the region; an add that leaves the region empty gives none.
    if (wasClean && !damage_.isEmpty() && displayRequest_) displayRequest_();
}

void Window::boundsSizeDidChange(const Size&) {
    const bool wasClean = damage_.isEmpty();
    damage_.setBounds(bounds());
    // Unlike noteNeedsDisplay, this fires whenever the region was clean before, whatever setBounds
    // leaves in it.
    if (wasClean && displayRequest_) displayRequest_();
}

// After this the region is empty, so the next noteNeedsDisplay calls the display handler again.
DirtyRegion Window::takeDirtyRegion() {
    DirtyRegion taken = damage_;
    damage_.clear();
    return taken;
}

Image Window::render(double scale) {
    // Pending layout is applied first so the picture matches it. A scale of 0 or less takes the
    // screen's scale, e.g. 2 on a screen of scale 2.
    layoutPass();
    // A host that shows the window keeps what it has still to draw; a picture taken meanwhile is no
    // reason to forget it.
    if (!displayRequest_) damage_.clear();
    if (scale <= 0) scale = Application::shared().screenScale();
    return Renderer::renderView(*this, scale);
}

void Window::viewWillLeave(View*) {}

// Touches

void Window::activate(const std::shared_ptr<GestureRecognizer>& recognizer) {
    // Added once, keeping the order first seen; the back-pointer is set on every call.
    if (std::find(active_.begin(), active_.end(), recognizer) == active_.end()) active_.push_back(recognizer);
    recognizer->window_ = this;
}

void Window::sendTouches(const std::vector<TouchInput>& inputs) {
    // One timestamp serves every input and the resulting event.
    const double now = UIClock::now();
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    TouchSet changed;
    for (const TouchInput& in : inputs) {
        if (in.phase == TouchPhase::Began) {
            if (touches_.count(in.finger)) continue;  // that finger is already down
            auto t = std::make_shared<Touch>();
            t->identifier_ = in.finger;
            t->phase_ = TouchPhase::Began;
            t->timestamp_ = t->beganAt_ = now;
            t->location_ = t->previous_ = t->initial_ = in.location;
            t->window_ = this;
            // Hit-testing is done in the window's own coordinates.
            const Point local = convertPointFrom(in.location, nullptr);
            std::shared_ptr<View> hit = hitTest(local, nullptr);
            t->view_ = hit;
            // Example: a tap lifted at 1.00 s with count 1, then a touch at 1.30 s 20 points away
            // on the same view, gets count 2. At 1.40 s, 0.40 s exceeds 0.35, so the touch keeps
            // its own default count.
            if (hit && lastTap_.view.lock() == hit && now - lastTap_.time <= kMultiTapInterval &&
                distance(in.location, lastTap_.location) <= kMultiTapSlop)
                t->tapCount_ = lastTap_.count + 1;
            // A second finger on a view without multiple touch is marked ignored: the view gets
            // none of its phases, but recognizers still do.
            if (hit && !hit->isMultipleTouchEnabled()) {
                for (const auto& [id, other] : touches_)
                    if (other->view() == hit) t->viewIgnores_ = true;
            }
            // Hit view first, then its ancestors. Disabled, pending or finished recognizers and
            // those a delegate refuses are skipped for this touch.
            for (View* v = hit.get(); v; v = v->superview_) {
                for (const auto& rec : v->gestureRecognizers()) {
                    if (!rec->isEnabled() || rec->isPending() || terminal(rec->state())) continue;
                    if (auto d = rec->delegate(); d && !d->shouldReceiveTouch(*rec, *t)) continue;
                    t->recognizers_.push_back(rec);
                    activate(rec);
                }
            }
            touches_[in.finger] = t;
            changed.push_back(t);
        } else {
            auto it = touches_.find(in.finger);
            // Moves, ends or cancels for a finger that is not down are dropped.
            if (it == touches_.end()) continue;
            auto& t = it->second;
            // Only the first input per finger in a call counts, including a finger that began in
            // this same call.
            if (std::find(changed.begin(), changed.end(), t) != changed.end()) continue;
            t->previous_ = t->location_;
            t->location_ = in.location;
            t->timestamp_ = now;
            t->phase_ = in.phase;
            changed.push_back(t);
        }
    }
    if (changed.empty()) return;

    TouchEvent event;
    event.timestamp_ = now;
    // The event carries every finger down, changed or not, in finger-number order of the map.
    for (const auto& [id, t] : touches_) event.all_.push_back(t);
    // Kept so cancelTouchesInViews has an event when called without one.
    lastEvent_ = event;

    // Recognizers go first, so one that wins in this call marks its touches cancelled before the
    // views see this change.
    deliverToRecognizers(changed, event);
    deliverToViews(changed, event);

    for (const auto& t : changed) {
        if (t->phase_ == TouchPhase::Ended) {
            // A lift within 10 points of where the finger landed is remembered as a tap for the
            // next multi-tap; a longer drag forgets any earlier tap.
            if (distance(t->initial_, t->location_) <= kTapMovement) {
                lastTap_ = {now, t->location_, t->view_, t->tapCount_};
            } else {
                lastTap_ = {};
            }
        }
        // Erased only after delivery, so handlers still find these touches in touches_.
        if (t->phase_ == TouchPhase::Ended || t->phase_ == TouchPhase::Cancelled) touches_.erase(t->identifier_);
    }
    // With every finger up the last event's touches are history: holding them would keep their
    // recognizers (and what their actions hold) alive until the next touch.
    if (touches_.empty()) lastEvent_.all_.clear();
    resetFinishedRecognizers();
}

void Window::deliverToRecognizers(const TouchSet& changed, const TouchEvent& event) {
    // Walks a copy, because a handler's state request can reach resetFinishedRecognizers, which
    // erases from active_.
    for (const auto& rec : std::vector<std::shared_ptr<GestureRecognizer>>(active_)) {
        if (rec->isPending() || terminal(rec->state()) || !rec->isEnabled()) continue;
        // One set per phase, indexed by the phase's integer value.
        TouchSet mine[5];
        for (const auto& t : changed) {
            const auto& recs = t->recognizers_;
            if (std::find(recs.begin(), recs.end(), rec) == recs.end()) continue;
            mine[static_cast<int>(t->phase_)].push_back(t);
        }
        // Joined before touchesBegan runs, so shareTouches already sees them if the recognizer
        // asks to begin from there.
        for (const auto& t : mine[static_cast<int>(TouchPhase::Began)]) rec->touches_.push_back(t);
        auto run = [&](TouchPhase phase, auto method) {
            const TouchSet& set = mine[static_cast<int>(phase)];
            // State is checked again per phase: a recognizer that fails in touchesBegan gets no
            // touchesEnded from the same call.
            if (set.empty() || rec->isPending() || terminal(rec->state())) return;
            (rec.get()->*method)(set, event);
        };
        run(TouchPhase::Began, &GestureRecognizer::touchesBegan);
        run(TouchPhase::Moved, &GestureRecognizer::touchesMoved);
        run(TouchPhase::Ended, &GestureRecognizer::touchesEnded);
        run(TouchPhase::Cancelled, &GestureRecognizer::touchesCancelled);
    }
}

void Window::deliverToViews(const TouchSet& changed, const TouchEvent& event) {
    // Each view gets at most one call per phase, with all its changed touches, in order of the
    // views' first appearance in changed.
    const TouchPhase order[] = {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended, TouchPhase::Cancelled};
    for (TouchPhase phase : order) {
        std::vector<std::pair<std::shared_ptr<View>, TouchSet>> groups;
        for (const auto& t : changed) {
            if (t->phase_ != phase || t->viewCancelled_ || t->viewIgnores_) continue;
            auto v = t->view();
            if (!v) continue;
            auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == v; });
            if (g == groups.end()) {
                groups.push_back({v, {t}});
            } else {
                g->second.push_back(t);
            }
        }
        for (auto& [view, set] : groups) {
            switch (phase) {
            case TouchPhase::Began:
                // Marked so a later cancel goes only to views that saw the begin.
                for (auto& t : set) t->viewSawBegin_ = true;
                view->touchesBegan(set, event);
                break;
            case TouchPhase::Moved: view->touchesMoved(set, event); break;
            case TouchPhase::Ended: view->touchesEnded(set, event); break;
            default: view->touchesCancelled(set, event); break;
            }
        }
    }
}

// Touches are handled only while still down as the same object. Each is marked cancelled even if
// its view never saw the begin, so later phases are withheld from the view. A null event uses
// lastEvent_.
void Window::cancelTouchesInViews(GestureRecognizer* winner, const TouchEvent* event) {
    std::vector<std::pair<std::shared_ptr<View>, TouchSet>> groups;
    for (const auto& t : winner->touches_) {
        if (t->viewCancelled_ || !touches_.count(t->identifier_) || touches_[t->identifier_] != t) continue;
        t->viewCancelled_ = true;
        if (!t->viewSawBegin_ || t->viewIgnores_) continue;
        auto v = t->view();
        if (!v) continue;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == v; });
        if (g == groups.end()) {
            groups.push_back({v, {t}});
        } else {
            g->second.push_back(t);
        }
    }
    for (auto& [view, set] : groups) view->touchesCancelled(set, event ? *event : lastEvent_);
}

// Either delegate may allow both, each asked with itself first.
bool Window::canBothRecognize(GestureRecognizer* a, GestureRecognizer* b) const {
    if (auto d = a->delegate(); d && d->shouldRecognizeSimultaneously(*a, *b)) return true;
    if (auto d = b->delegate(); d && d->shouldRecognizeSimultaneously(*b, *a)) return true;
    return false;
}

// True when the two recognizers hold any Touch object in common.
bool Window::shareTouches(GestureRecognizer* a, GestureRecognizer* b) const {
    for (const auto& t : a->touches_)
        if (std::find(b->touches_.begin(), b->touches_.end(), t) != b->touches_.end()) return true;
    return false;
}

void Window::gestureStateRequested(GestureRecognizer* rec, GestureState state) {
    // Both held for the call, since delegate callbacks and state changes below may drop the last
    // outside references.
    auto keepWindow = weak_from_this().lock();
    auto keep = rec->weak_from_this().lock();
    const GestureState current = rec->state_;
    // Possible to Began (continuous) or to Ended (discrete) is a start and goes through
    // arbitration; any other change is applied more directly below.
    const bool starting = current == GestureState::Possible &&
                          (state == GestureState::Began || state == GestureState::Ended);
    if (starting) {
        // Wait for, or lose to, the recognizers this one must see fail first.
        for (const auto& weak : rec->mustFail_) {
            auto other = weak.lock();
            if (!other) continue;
            const bool playing = std::find(active_.begin(), active_.end(), other) != active_.end();
            if (!playing) continue;
            // The request is parked in pendingState_, and recognizerFailed replays it. A mustFail
            // recognizer that has failed or been cancelled does not block.
            if (other->state_ == GestureState::Possible) {
                rec->pendingState_ = state;
                return;
            }
            if (inProgress(other->state_) || other->state_ == GestureState::Ended) {
                rec->applyState(GestureState::Failed);
                recognizerFailed(rec);
                return;
            }
        }
        if (auto d = rec->delegate(); d && !d->gestureRecognizerShouldBegin(*rec)) {
            rec->pendingState_ = GestureState::Possible;
            rec->applyState(GestureState::Failed);
            recognizerFailed(rec);
            return;
        }
        // The first to recognise wins.
        for (const auto& other : active_) {
            if (other.get() == rec) continue;
            // An Ended recognizer still holding touches has not been reset yet, so it still counts
            // as the winner.
            const bool won = inProgress(other->state_) || (other->state_ == GestureState::Ended && !other->touches_.empty());
            if (won && shareTouches(rec, other.get()) && !canBothRecognize(rec, other.get())) {
                rec->pendingState_ = GestureState::Possible;
                rec->applyState(GestureState::Failed);
                recognizerFailed(rec);
                return;
            }
        }
        rec->pendingState_ = GestureState::Possible;
        // The new winner fails every Possible recognizer that waits on it, or that shares its
        // touches without being allowed to recognise alongside.
        for (const auto& other : std::vector<std::shared_ptr<GestureRecognizer>>(active_)) {
            if (other.get() == rec || other->state_ != GestureState::Possible) continue;
            const bool dependsOnUs = std::any_of(other->mustFail_.begin(), other->mustFail_.end(),
                                                 [&](const auto& w) { return w.lock().get() == rec; });
            if (dependsOnUs || (shareTouches(rec, other.get()) && !canBothRecognize(rec, other.get()))) {
                other->pendingState_ = GestureState::Possible;
                other->applyState(GestureState::Failed);
                recognizerFailed(other.get());
            }
        }
        // Views lose the winner's touches before its state is applied.
        if (rec->cancelsTouches_) cancelTouchesInViews(rec, nullptr);
        rec->applyState(state);
    } else if (rec->isPending()) {
        // Held back: only a cancel or a failure changes anything.
        if (state == GestureState::Cancelled || state == GestureState::Failed) {
            rec->pendingState_ = GestureState::Possible;
            rec->applyState(GestureState::Failed);
            recognizerFailed(rec);
        }
    } else if (state == GestureState::Failed) {
        rec->applyState(GestureState::Failed);
        recognizerFailed(rec);
    } else if (state == GestureState::Cancelled && current == GestureState::Possible) {
        rec->applyState(GestureState::Failed);
        recognizerFailed(rec);
    } else {
        rec->applyState(state);
    }
    // With no finger down, a recognizer finishing late, e.g. from a timer, is reset here rather
    // than at the next touch.
    if (touches_.empty()) resetFinishedRecognizers();
}

// Each pending recognizer waiting on the failed one has its held request replayed in full. It may
// go pending again on another Possible recognizer, or cascade further failures.
void Window::recognizerFailed(GestureRecognizer* failed) {
    for (const auto& other : std::vector<std::shared_ptr<GestureRecognizer>>(active_)) {
        if (!other->isPending()) continue;
        const bool waitsForIt = std::any_of(other->mustFail_.begin(), other->mustFail_.end(),
                                            [&](const auto& w) { return w.lock().get() == failed; });
        if (!waitsForIt) continue;
        const GestureState wanted = other->pendingState_;
        other->pendingState_ = GestureState::Possible;
        gestureStateRequested(other.get(), wanted);
    }
}

void Window::resetFinishedRecognizers() {
    for (const auto& rec : std::vector<std::shared_ptr<GestureRecognizer>>(active_)) {
        const bool down = std::any_of(rec->touches_.begin(), rec->touches_.end(), [&](const auto& t) {
            auto it = touches_.find(t->identifier_);
            return it != touches_.end() && it->second == t;
        });
        // A recognizer with one of its fingers still down, or a pending one, stays.
        if (down || rec->isPending()) continue;
        const GestureState s = rec->state_;
        if (s == GestureState::Possible) {
            // A Possible recognizer with no fingers down and no timers gave up without
            // recognising. Reporting it failed lets recognizers waiting on it proceed.
            if (!rec->timers_.empty()) continue;  // waiting (for a next tap)
            std::erase(active_, rec);
            rec->doReset();
            recognizerFailed(rec.get());
            continue;
        }
        // Began or Changed with all fingers lifted stays active until it ends or is cancelled.
        if (!terminal(s)) continue;
        std::erase(active_, rec);
        rec->doReset();
    }
}

// Dropped from active_ and from every down touch, so no later delivery reaches it.
void Window::recognizerRemoved(GestureRecognizer* recognizer) {
    std::erase_if(active_, [&](const auto& r) { return r.get() == recognizer; });
    for (auto& [id, t] : touches_)
        std::erase_if(t->recognizers_, [&](const auto& r) { return r.get() == recognizer; });
}

}  // namespace platform::ui
