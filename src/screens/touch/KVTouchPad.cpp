/*
 * Turns raw touches into mouse reports through a small timed state machine. Each touch callback
 * passes only a finger count, plus the first touch's step for moves, to the fingers* methods.
 * Those methods update shared counters (fingers on the pad, begins and ends close in time, the
 * candidate action, the drag flag) and report through the delegate. Delayed hold and click steps
 * are scheduled on UIClock and their ids are kept in two lists, so they can be cancelled when a
 * second touch, a right click or the destructor comes first.
 */
#include "screens/touch/KVTouchPad.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UIClock.h"

using platform::graphics::Color;
using platform::graphics::Point;
using platform::ui::TouchEvent;
using platform::ui::TouchSet;
using platform::ui::UIClock;

KVTouchPad::KVTouchPad() {
    setUp();
}

KVTouchPad::KVTouchPad(const platform::graphics::Rect& frame) : View(frame) {
    setUp();
}

KVTouchPad::~KVTouchPad() {
    // Pending steps hold only a weak pointer, but cancelling them also removes their timers.
    cancelSteps(holdSteps_);
    cancelSteps(clickSteps_);
}

void KVTouchPad::awakeFromNib() {
    View::awakeFromNib();
    setUp();
}

void KVTouchPad::setUp() {
    setMultipleTouchEnabled(true);
}

// Delayed steps

void KVTouchPad::scheduleStep(std::vector<uint64_t>& steps, double delay, void (KVTouchPad::*step)()) {
    std::weak_ptr<View> weak = weak_from_this();
    // The callback needs its own id, which exists only after schedule returns, so the id sits in a
    // shared cell that is filled in afterwards.
    auto id = std::make_shared<uint64_t>(0);
    *id = UIClock::schedule(delay, [weak, id, step] {
        auto self = std::static_pointer_cast<KVTouchPad>(weak.lock());
        if (!self) return;
        // The id leaves both lists before the step runs, so pendingSteps counts only steps that
        // have not run, and a cancel made inside the step never sees it.
        for (auto* list : {&self->holdSteps_, &self->clickSteps_}) std::erase(*list, *id);
        ((*self).*step)();
    });
    steps.push_back(*id);
}

void KVTouchPad::cancelSteps(std::vector<uint64_t>& steps) {
    for (uint64_t id : steps) UIClock::cancel(id);
    steps.clear();
}

void KVTouchPad::changeCandidateAction() {
    if (candidateAction_ == KVTouchPadCandidateTap) candidateAction_ = KVTouchPadCandidateNone;
}

void KVTouchPad::performAction() {
    // The candidate is cleared before reporting, so each decision clicks only once.
    const int candidate = candidateAction_;
    candidateAction_ = KVTouchPadCandidateNone;
    if (candidate == KVTouchPadCandidateTap) {
        leftClick();
    } else if (candidate == KVTouchPadCandidateSecondTouch) {
        leftClick();
        leftClick();
    }
}

// The machine

void KVTouchPad::fingersBegan(int64_t count) {
    const double now = UIClock::now();
    // A new session starts only when the pad was empty, so a second finger joins the first
    // finger's session.
    if (onScreenFingers_ <= 0) ++touchSession_;
    onScreenFingers_ += count;
    // Begins closer together than 0.2 s are counted as together. Example: a finger at 1.00 s and
    // another at 1.15 s give 2, which makes a right-click candidate.
    continusDown_ = now - lastDown_ < kMultiTouchInterval ? continusDown_ + 1 : 1;
    lastDown_ = now;
    continusUP_ = 0;

    if (count == 1 && onScreenFingers_ == 1) {
        if (candidateAction_ == KVTouchPadCandidateNone) {
            candidateAction_ = KVTouchPadCandidateTap;
            tapSession_ = touchSession_;
            // If the hold step runs while the tap is still pending, the touch can no longer click.
            scheduleStep(holdSteps_, kHoldLimit, &KVTouchPad::changeCandidateAction);
        } else if (candidateAction_ == KVTouchPadCandidateTap) {
            // The first tap's click is still waiting, so it is dropped. performAction then sends
            // two clicks if the finger lifts without moving.
            cancelSteps(clickSteps_);
            cancelSteps(holdSteps_);
            candidateAction_ = KVTouchPadCandidateSecondTouch;
        }
    }
    rightClickCandidate_ = (continusDown_ == 2 || count == 2) && onScreenFingers_ == 2;
}

void KVTouchPad::fingersMoved(int64_t count, Point step) {
    cancelSteps(holdSteps_);
    if (candidateAction_ == KVTouchPadCandidateSecondTouch) {
        leftBtnDown();
        dragModeOn_ = true;
    }
    candidateAction_ = KVTouchPadCandidateNone;
    // Example: a step of (6, 7) is about 9.2 points long, which is over 8.5, so the right click
    // and both together-counters are dropped.
    if (std::hypot(step.x, step.y) > kRightClickMoveLimit) {
        rightClickCandidate_ = false;
        continusUP_ = 0;
        continusDown_ = 0;
    }
    if (onScreenFingers_ == 1 && count == 1) {
        // A single finger moves the pointer only when it is the only finger on the pad.
        moveOffset(step);
    } else if (onScreenFingers_ == 2) {
        scrollOffset({0, kScrollFactor * step.y});
    }
}

void KVTouchPad::fingersEnded(int64_t count) {
    const double now = UIClock::now();
    onScreenFingers_ -= count;
    continusUP_ = now - lastUp_ < kMultiTouchInterval ? continusUP_ + 1 : 1;
    lastUp_ = now;
    continusDown_ = 0;

    // Either the two fingers lift in one event, or two lifts come within 0.2 s of each other.
    if ((continusUP_ == 2 || count == 2) && rightClickCandidate_) {
        settleTapBeforeRightClick();
        rightClick();
    }
    // Drag mode ends only when the last finger lifts.
    if (onScreenFingers_ == 0 && dragModeOn_) {
        leftBtnUp();
        dragModeOn_ = false;
    }
    clickStepAfterLift();
}

void KVTouchPad::fingersCancelled(int64_t count) {
    onScreenFingers_ -= count;
    continusDown_ = 0;
    continusUP_ = 0;
    rightClickCandidate_ = false;
    // The display must not keep its left button down for fingers that are gone.
    if (dragModeOn_) {
        leftBtnUp();
        dragModeOn_ = false;
    }
    clickStepAfterLift();
}

void KVTouchPad::settleTapBeforeRightClick() {
    // The first of the two fingers may have made a tap candidate of its own: that one must not click.
    // A quick tap made before these fingers landed still clicks, and before the right click, as the user
    // gave them: its click is still waiting, or was put off when the first finger looked like a second
    // tap.
    const bool earlierTap = (candidateAction_ == KVTouchPadCandidateTap && tapSession_ != touchSession_) ||
                            candidateAction_ == KVTouchPadCandidateSecondTouch;
    cancelSteps(clickSteps_);
    cancelSteps(holdSteps_);
    candidateAction_ = KVTouchPadCandidateNone;
    if (earlierTap) leftClick();
}

void KVTouchPad::clickStepAfterLift() {
    if (candidateAction_ == KVTouchPadCandidateTap) {
        // The hold step is not cancelled at the lift. Example: a finger lifted at 0.2 s gets a
        // click scheduled at 0.38 s, but the hold step at 0.3 s has already dropped the tap. So
        // only lifts before 0.12 s click.
        scheduleStep(clickSteps_, kClickDelay, &KVTouchPad::performAction);
    } else {
        // For a second touch that never moved, this sends the double click now. For no candidate,
        // nothing is sent.
        performAction();
    }
}

// Touches

void KVTouchPad::touchesBegan(const TouchSet& touches, const TouchEvent&) {
    fingersBegan(static_cast<int64_t>(touches.size()));
}

void KVTouchPad::touchesMoved(const TouchSet& touches, const TouchEvent&) {
    if (touches.empty()) return;
    const auto& touch = *touches.front();
    const Point now = touch.locationInView(this);
    const Point before = touch.previousLocationInView(this);
    // Only the first touch's movement is used, whatever the count.
    fingersMoved(static_cast<int64_t>(touches.size()), {now.x - before.x, now.y - before.y});
}

void KVTouchPad::touchesEnded(const TouchSet& touches, const TouchEvent&) {
    fingersEnded(static_cast<int64_t>(touches.size()));
}

void KVTouchPad::touchesCancelled(const TouchSet& touches, const TouchEvent&) {
    fingersCancelled(static_cast<int64_t>(touches.size()));
}

// Reporting steps

void KVTouchPad::leftBtnDown() {
    if (auto target = delegate()) target->touchPadLeftButtonDown(this);
}
void KVTouchPad::leftBtnUp() {
    if (auto target = delegate()) target->touchPadLeftButtonUp(this);
}
void KVTouchPad::leftClick() {
    if (auto target = delegate()) target->touchPadLeftButtonClick(this);
}
void KVTouchPad::rightBtnDown() {
    if (auto target = delegate()) target->touchPadRightButtonDown(this);
}
void KVTouchPad::rightBtnUp() {
    if (auto target = delegate()) target->touchPadRightButtonUp(this);
}
void KVTouchPad::rightClick() {
    if (auto target = delegate()) target->touchPadRightButtonClick(this);
}
void KVTouchPad::moveOffset(Point offset) {
    if (auto target = delegate()) target->touchPadMoveOffset(this, offset);
}
void KVTouchPad::scrollOffset(Point offset) {
    if (auto target = delegate()) target->touchPadScrollOffset(this, offset);
}
