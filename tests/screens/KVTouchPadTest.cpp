/*
 * Drives a KVTouchPad and a KVScrollerView with simulated touches on a manual clock and checks, as
 * text, which delegate calls they make and when. PadRecorder turns each delegate call into a line
 * stamped with the seconds since its `start`, and keeps the pad pointer each call came with.
 * TouchPadTest places the pad on the window, converts pad points to window points and lets time
 * pass so that steps the pad scheduled come due. Most tests end by checking that no scheduled
 * steps remain, so a gesture cannot fire late into the next one. StripTest instead feeds pan
 * gesture states straight to the strip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/UIClock.h"
#include "platform/ui/UITestSupport.h"
#include "screens/touch/KVScrollerView.h"
#include "screens/touch/KVTouchPad.h"

using platform::graphics::Point;
using platform::graphics::Rect;
using platform::ui::GestureState;
using platform::ui::TouchInput;
using platform::ui::TouchPhase;
using platform::ui::UIClock;

namespace {

// What the pad told its delegate, one line per call, each with the time since the test began:
// "0.230 click", "0.100 move 3,-4", "0.400 scroll 0,12", "down", "up", "right".
class PadRecorder : public KVTouchPadDelegate {
public:
    // Clock reading that elapsed times are measured from; looped cases reset it so each case's
    // times count from its own first touch.
    double start = 0;
    std::vector<std::string> calls;
    // Runs parallel to `calls`: entry i is the pad that made call i, or null when the strip
    // reports.
    std::vector<KVTouchPad*> pads;

    void touchPadMoveOffset(KVTouchPad* pad, Point o) override { note(pad, "move " + xy(o)); }
    void touchPadScrollOffset(KVTouchPad* pad, Point o) override { note(pad, "scroll " + xy(o)); }
    void touchPadLeftButtonUp(KVTouchPad* pad) override { note(pad, "up"); }
    void touchPadLeftButtonDown(KVTouchPad* pad) override { note(pad, "down"); }
    void touchPadLeftButtonClick(KVTouchPad* pad) override { note(pad, "click"); }
    void touchPadRightButtonUp(KVTouchPad* pad) override { note(pad, "right up"); }
    void touchPadRightButtonDown(KVTouchPad* pad) override { note(pad, "right down"); }
    void touchPadRightButtonClick(KVTouchPad* pad) override { note(pad, "right"); }

private:
    static std::string xy(Point p) {
        std::ostringstream s;
        s << p.x << "," << p.y;
        return s.str();
    }
    void note(KVTouchPad* pad, const std::string& what) {
        char time[16];
        // Adding 1e-9 keeps a difference that should be zero but comes out a tiny negative from
        // printing as "-0.000", so a case run with no waits reads "0.000".
        std::snprintf(time, sizeof time, "%.3f ", UIClock::now() - start + 1e-9);
        calls.push_back(time + what);
        pads.push_back(pad);
    }
};

// A pad of 600 × 400 points on the key window, on the manual clock.
class TouchPadTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        // Frame in window coordinates: the pad's origin is (100, 100), so its points are offset by
        // that much on the window.
        pad = std::make_shared<KVTouchPad>(Rect{100, 100, 600, 400});
        pad->setDelegate(recorder);
        window->addSubview(pad);
        // Read after setup so the first touch of a test is at time 0.000.
        recorder->start = UIClock::now();
    }

    // Fingers at points of the pad (its own coordinates).
    static Point at(double x, double y) { return {100 + x, 100 + y}; }
    void down(int finger, Point p) { input->down(finger, at(p.x, p.y)); }
    void move(int finger, Point p) { input->move(finger, at(p.x, p.y)); }
    void up(int finger, Point p) { input->up(finger, at(p.x, p.y)); }
    // Both fingers go in one input event, so they land, move or lift at the same instant rather
    // than one after the other.
    void both(TouchPhase phase, Point a, Point b) {
        input->send({{1, phase, at(a.x, a.y)}, {2, phase, at(b.x, b.y)}});
    }
    // Lets the seconds pass on the manual clock; steps the pad scheduled fire only inside such
    // waits.
    void wait(double seconds) { input->wait(seconds); }
    std::vector<std::string> calls() const { return recorder->calls; }

    std::shared_ptr<KVTouchPad> pad;
    std::shared_ptr<PadRecorder> recorder = std::make_shared<PadRecorder>();
};

using Calls = std::vector<std::string>;

}  // namespace

TEST_F(TouchPadTest, QuickTapClicksOnceAfterTheClickDelay) {
    down(1, {50, 50});
    wait(0.05);
    up(1, {50, 50});
    wait(0.17);
    EXPECT_TRUE(calls().empty());  // waiting for a second touch
    wait(0.5);
    // The tap lifted at 0.05 and its click came 0.18 s later, at 0.230.
    EXPECT_EQ(calls(), (Calls{"0.230 click"}));
    EXPECT_EQ(recorder->pads.front(), pad.get());
    // After the click the pad is left with no candidate action and no scheduled steps.
    EXPECT_EQ(pad->candidateAction(), KVTouchPadCandidateNone);
    EXPECT_EQ(pad->pendingSteps(), 0u);
}

TEST_F(TouchPadTest, TapHeldLongerThanTheHoldLimitDoesNotClick) {
    // Lifting at 0.2 s puts the click step at 0.38 s, after the hold step at 0.3 s.
    for (double hold : {0.2, 0.13, 0.5}) {
        // `start` is not reset here, since only the absence of calls is checked; a hold of 0.13 s
        // puts the click step at 0.31 s, just after the 0.3 s hold step.
        SCOPED_TRACE(hold);
        recorder->calls.clear();
        down(1, {50, 50});
        wait(hold);
        up(1, {50, 50});
        wait(1.0);
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(pad->pendingSteps(), 0u);
    }
}

TEST_F(TouchPadTest, SecondQuickTapIsADoubleClickAtItsLift) {
    down(1, {50, 50});
    wait(0.05);
    up(1, {50, 50});
    wait(0.1);
    down(1, {52, 50});
    wait(0.05);
    EXPECT_TRUE(calls().empty());  // no single click before the double click
    up(1, {52, 50});
    // The first tap lifted at 0.05, the second touched at 0.15 and lifted at 0.200; both clicks
    // arrive together at that second lift.
    EXPECT_EQ(calls(), (Calls{"0.200 click", "0.200 click"}));
    wait(1.0);
    // The first tap's own click, due at 0.23, never comes.
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(TouchPadTest, TapThenTouchAndMoveDragsWithTheLeftButton) {
    down(1, {50, 50});
    wait(0.05);
    up(1, {50, 50});
    wait(0.1);
    down(1, {50, 50});
    wait(0.05);
    move(1, {53, 46});
    wait(0.05);
    move(1, {55, 46});
    wait(0.5);  // holding still keeps the button down
    up(1, {55, 46});
    wait(1.0);
    // The button goes down with the first move at 0.200, not when the finger touched at 0.15, and
    // the move is the step from (50, 50) to (53, 46).
    EXPECT_EQ(calls(), (Calls{"0.200 down", "0.200 move 3,-4", "0.250 move 2,0", "0.750 up"}));
    EXPECT_FALSE(pad->isDragModeOn());
}

TEST_F(TouchPadTest, CancelDuringADragReleasesTheLeftButtonAtOnce) {
    down(1, {50, 50});
    wait(0.05);
    up(1, {50, 50});
    wait(0.1);
    down(1, {50, 50});
    move(1, {60, 50});
    ASSERT_TRUE(pad->isDragModeOn());
    input->cancel(1, at(60, 50));
    // No time passes after the second touch, so the button down, the move and the release on
    // cancel are all stamped 0.150.
    EXPECT_EQ(calls(), (Calls{"0.150 down", "0.150 move 10,0", "0.150 up"}));
    EXPECT_FALSE(pad->isDragModeOn());
    EXPECT_EQ(pad->onScreenFingers(), 0);
    // A new finger moves the pointer, and its lift releases nothing more.
    down(1, {10, 10});
    move(1, {20, 10});
    up(1, {20, 10});
    wait(1.0);
    // Only one further move is added: the new finger's lift produces no second "up".
    EXPECT_EQ(calls(), (Calls{"0.150 down", "0.150 move 10,0", "0.150 up", "0.150 move 10,0"}));
}

TEST_F(TouchPadTest, OneFingerMovesThePointerByItsSteps) {
    down(1, {100, 100});
    wait(0.4);
    move(1, {103, 96});
    move(1, {103, 86});  // a big step moves as much
    up(1, {103, 86});
    wait(1.0);
    // Each move is the difference from the last position, so the 10-point step is reported
    // unscaled as 0,-10.
    EXPECT_EQ(calls(), (Calls{"0.400 move 3,-4", "0.400 move 0,-10"}));
}

TEST_F(TouchPadTest, TwoFingerTapIsOneRightClickAndNoLeftClick) {
    struct Case {
        const char* name;
        std::function<void()> run;
        Calls expected;
    };
    const Point a{100, 100}, b{200, 100};
    const std::vector<Case> cases = {
        {"landing and lifting in one event",
         [=, this] {
             both(TouchPhase::Began, a, b);
             wait(0.05);
             both(TouchPhase::Ended, a, b);
         },
         {"0.050 right"}},
        {"landing 0.05 s apart, lifting together",
         [=, this] {
             down(1, a);
             wait(0.05);
             down(2, b);
             wait(0.03);
             both(TouchPhase::Ended, a, b);
         },
         {"0.080 right"}},
        {"landing and lifting 0.05 s apart (the first lift is a quick tap of its own)",
         [=, this] {
             down(1, a);
             wait(0.05);
             down(2, b);
             wait(0.03);
             up(1, a);
             wait(0.05);
             up(2, b);
         },
         {"0.130 right"}},
        {"small steps keep the chance",
         [=, this] {
             both(TouchPhase::Began, a, b);
             both(TouchPhase::Moved, {a.x + 5, a.y + 6}, {b.x + 5, b.y + 6});
             // A step of √(5² + 6²) ≈ 7.8 points scrolls 3 × 6 = 18 and still allows the right
             // click.
             both(TouchPhase::Ended, {a.x + 5, a.y + 6}, {b.x + 5, b.y + 6});
         },
         {"0.000 scroll 0,18", "0.000 right"}},
        {"a step over 8.5 points ends it",
         [=, this] {
             both(TouchPhase::Began, a, b);
             both(TouchPhase::Moved, {a.x + 6, a.y + 7}, {b.x, b.y});
             // The first finger's step of √(6² + 7²) ≈ 9.2 points scrolls 3 × 7 = 21 and no right
             // click follows.
             both(TouchPhase::Ended, {a.x + 6, a.y + 7}, b);
         },
         {"0.000 scroll 0,21"}},
        {"landing 0.25 s apart is not a tap",
         [=, this] {
             down(1, a);
             wait(0.25);
             down(2, b);
             wait(0.03);
             both(TouchPhase::Ended, a, b);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->calls.clear();
        // Reset so this case's times count from its own first touch.
        recorder->start = UIClock::now();
        c.run();
        // One second lets every scheduled click or hold step come due before the calls are
        // compared.
        wait(1.0);
        EXPECT_EQ(calls(), c.expected);
        EXPECT_EQ(pad->onScreenFingers(), 0);
        EXPECT_EQ(pad->pendingSteps(), 0u);
        // The gap keeps this case's first touch from being read as a follow-up to the last case's
        // tap.
        wait(1.0);  // the next case starts apart from this one
    }
}

// A quick tap, then a two-finger tap before the tap's click came: the tap still clicks, before the right
// click, as the user gave them. The right click takes back only what its own fingers started.
TEST_F(TouchPadTest, QuickTapThenTwoFingerTapClicksLeftThenRight) {
    struct Case {
        const char* name;
        std::function<void()> twoFingerTap;
        Calls expected;
    };
    const Point a{100, 100}, b{200, 100};
    const std::vector<Case> cases = {
        {"the fingers land and lift together",
         [=, this] {
             both(TouchPhase::Began, a, b);
             wait(0.05);
             both(TouchPhase::Ended, a, b);
         },
         {"0.150 click", "0.150 right"}},
        {"the first finger lands alone (taken for a second tap at first)",
         [=, this] {
             down(1, a);
             wait(0.02);
             down(2, b);
             wait(0.03);
             both(TouchPhase::Ended, a, b);
         },
         {"0.150 click", "0.150 right"}},
        {"the fingers land together and lift 0.05 s apart",
         [=, this] {
             both(TouchPhase::Began, a, b);
             wait(0.03);
             up(1, a);
             wait(0.02);
             up(2, b);
         },
         {"0.150 click", "0.150 right"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->calls.clear();
        recorder->start = UIClock::now();
        down(1, {300, 300});
        wait(0.05);
        up(1, {300, 300});
        // So the two-finger tap starts at 0.10.
        wait(0.05);  // the tap's click would come at 0.23
        c.twoFingerTap();
        wait(1.0);
        EXPECT_EQ(calls(), c.expected);
        EXPECT_EQ(pad->onScreenFingers(), 0);
        EXPECT_EQ(pad->pendingSteps(), 0u);
        wait(1.0);  // the next case starts apart from this one
    }
}

TEST_F(TouchPadTest, TwoFingersScrollThreeTimesTheStepAndThreeFingersReportNothing) {
    const Point a{100, 100}, b{200, 100};
    both(TouchPhase::Began, a, b);
    wait(0.4);
    // Finger 1 moves 10, so the scroll is 3 × 10 = 30 while finger 2's 12 is ignored.
    both(TouchPhase::Moved, {a.x, a.y + 10}, {b.x, b.y + 12});  // the first touch's step counts
    // Finger 1 goes back 6 while finger 2 stays, giving 3 × −6 = −18.
    both(TouchPhase::Moved, {a.x, a.y + 4}, {b.x, b.y + 12});
    // With a third finger down, the following 20-point move and the lifts add no calls.
    input->down(3, at(300, 100));
    input->send({{1, TouchPhase::Moved, at(a.x, a.y + 20)},
                 {2, TouchPhase::Moved, at(b.x, b.y + 20)},
                 {3, TouchPhase::Moved, at(300, 120)}});
    input->send({{1, TouchPhase::Ended, at(a.x, a.y + 20)},
                 {2, TouchPhase::Ended, at(b.x, b.y + 20)},
                 {3, TouchPhase::Ended, at(300, 120)}});
    wait(1.0);
    // Both scrolls are stamped 0.400 because no time passed after the first wait.
    EXPECT_EQ(calls(), (Calls{"0.400 scroll 0,30", "0.400 scroll 0,-18"}));
}

TEST_F(TouchPadTest, BurstOfTapsLeavesNoStepsBehind) {
    // 500 taps in a second: every tap schedules its steps, none is left waiting once the taps stop.
    size_t mostPending = 0;
    for (int i = 0; i < 500; ++i) {
        down(1, {50, 50});
        wait(0.001);
        up(1, {50, 50});
        wait(0.001);
        // Sampled after each tap's wait, when the most steps can be waiting at once.
        mostPending = std::max(mostPending, UIClock::pendingCount());
    }
    wait(1.0);
    EXPECT_LE(mostPending, 2u);  // a hold step and a click step at most
    // Both the shared clock and the pad itself are left with nothing scheduled.
    EXPECT_EQ(UIClock::pendingCount(), 0u);
    EXPECT_EQ(pad->pendingSteps(), 0u);
}

// The strip

namespace {

class StripTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        // A 60 × 500 strip at (900, 100), away from any pad.
        strip = std::make_shared<KVScrollerView>(Rect{900, 100, 60, 500});
        strip->setDelegate(recorder);
        window->addSubview(strip);
        recorder->start = UIClock::now();
    }
    std::shared_ptr<KVScrollerView> strip;
    std::shared_ptr<PadRecorder> recorder = std::make_shared<PadRecorder>();
};

}  // namespace

TEST_F(StripTest, ScrollsWithTheSquareRootOfTheSpeedWhenClearlyVertical) {
    struct Step {
        GestureState state;
        Point translation;
        Point velocity;
        const char* expected;  // null: nothing
        double lastOffsetY;
    };
    const Step steps[] = {
        {GestureState::Began, {0, 10}, {0, 0}, nullptr, 10},
        {GestureState::Changed, {0, 15}, {10, 400}, "scroll 0,-100", 15},  // −5 × √400
        {GestureState::Changed, {30, 20}, {300, 100}, nullptr, 15},        // sideways: kept
        {GestureState::Changed, {0, 11}, {0, -100}, "scroll 0,40", 11},    // up: −(−4) × 10
        {GestureState::Changed, {0, 12}, {60, 90}, nullptr, 11},           // exactly 1.5: not more
        {GestureState::Ended, {0, 21}, {0, 25}, "scroll 0,-50", 21},
        {GestureState::Cancelled, {0, 40}, {0, 400}, nullptr, 21},
    };
    for (const Step& step : steps) {
        recorder->calls.clear();
        strip->panGestureDidReceive(step.state, step.translation, step.velocity);
        if (step.expected) {
            ASSERT_EQ(recorder->calls.size(), 1u);
            // Drops the six-character time stamp "0.000 " and keeps only the call.
            EXPECT_EQ(recorder->calls[0].substr(6), step.expected);
            EXPECT_EQ(recorder->pads[0], nullptr);  // the strip reports with no pad
        } else {
            // The streamed message is evaluated only on failure, when `calls` is not empty, so
            // indexing it is then valid.
            EXPECT_TRUE(recorder->calls.empty()) << recorder->calls[0];
        }
        // The last offset moves only on steps that begin or scroll; kept steps leave it, so the
        // next change is measured from the older value (15 − 11 above).
        EXPECT_EQ(strip->lastOffset().y, step.lastOffsetY);
    }
}

TEST_F(StripTest, FingerMovingDownScrollsNegativeOppositeToThePad) {
    ASSERT_TRUE(strip->panGestureRecognizer());  // attached once the strip is on a window
    // Finger moves 300 points down the strip in 10 steps over 0.5 s.
    input->drag({930, 150}, {930, 450}, 10, 0.5);
    ASSERT_FALSE(recorder->calls.empty());
    double total = 0;
    for (const auto& call : recorder->calls) {
        // Reads the y amount after the comma of "… scroll x,y".
        const double amount = std::stod(call.substr(call.find(',') + 1));
        EXPECT_LE(amount, 0) << call;  // the lift, without a further step, scrolls by 0
        total += amount;
    }
    // The square-root speed factor makes the total scroll larger than the 300 points the finger
    // moved.
    EXPECT_LT(total, -300);
}
