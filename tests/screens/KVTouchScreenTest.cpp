/*
 * Checks that KVTouchScreen turns taps, double taps, drags, long presses, two-finger pans and
 * pinches into the matching delegate calls. ScreenRecorder writes each call as text with rounded
 * numbers, and it answers every operation except those in `unanswered`. The fixture builds the
 * screen as a layout would, with awakeFromNib, then attaches its recognizers. Each gesture is
 * played through `run`, which waits one second afterwards so that recognitions waiting on a
 * timeout, such as a single tap waiting for the double tap to fail, have finished before the calls
 * are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/Gestures.h"
#include "platform/ui/UITestSupport.h"
#include "screens/touch/KVTouchScreen.h"

using platform::graphics::Point;
using platform::graphics::Rect;
using platform::ui::GestureDefaults;
using platform::ui::TouchPhase;

namespace {

// What the touch screen told its delegate: "down 40,30", "pan 1 2 140,130", "pinch 3 1.5", ...
// Operations left out of `answers` are not answered.
class ScreenRecorder : public KVTouchScreenDelegate {
public:
    std::vector<std::string> calls;
    // Operations the recorder claims not to respond to; when empty, it answers every operation.
    std::set<KVTouchScreenOperation> unanswered;

    bool respondsToTouchScreenOperation(KVTouchScreenOperation op) const override {
        return !unanswered.count(op);
    }
    void fingerDownOnTouchScreen(KVTouchScreen&, Point p) override { calls.push_back("down " + xy(p)); }
    void fingerUpOnTouchScreen(KVTouchScreen&, Point p) override { calls.push_back("up " + xy(p)); }
    void fingerMoveOnTouchScreen(KVTouchScreen&, Point p) override { calls.push_back("move " + xy(p)); }
    void longPressOnTouchScreen(KVTouchScreen&, Point p) override { calls.push_back("long " + xy(p)); }
    void pinchOnTouchScreen(KVTouchScreen&, int state, double scale) override {
        std::ostringstream s;
        // Scale is rounded to two decimals, so a spread from 100 to 150 points reads "1.5".
        s << "pinch " << state << " " << std::round(scale * 100) / 100;
        calls.push_back(s.str());
    }
    void panOnTouchScreen(KVTouchScreen&, int state, uint64_t fingers, Point p) override {
        calls.push_back("pan " + std::to_string(state) + " " + std::to_string(fingers) + " " + xy(p));
    }

    static std::string xy(Point p) {
        std::ostringstream s;
        // Positions are rounded to whole points so the expected strings stay exact.
        s << std::round(p.x) << "," << std::round(p.y);
        return s.str();
    }
};

// A touch screen at (100, 100) on the key window, built as a layout builds it, recognizers attached.
class TouchScreenTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        screen = std::make_shared<KVTouchScreen>(Rect{100, 100, 800, 600});
        // A screen made only by its constructor gets no recognizers from addAllGestureRecognizers,
        // as the last test shows, so this call is what lets the recognizers be attached below.
        screen->awakeFromNib();
        screen->setDelegate(recorder);
        window->addSubview(screen);
        screen->addAllGestureRecognizers();
    }
    // A point of the touch screen, in the window.
    static Point at(double x, double y) { return {100 + x, 100 + y}; }
    // Clears earlier calls, plays the gesture, then waits so any delayed recognition has reported.
    std::vector<std::string> run(const std::function<void()>& gesture) {
        recorder->calls.clear();
        gesture();
        input->wait(1.0);
        return recorder->calls;
    }

    std::shared_ptr<KVTouchScreen> screen;
    std::shared_ptr<ScreenRecorder> recorder = std::make_shared<ScreenRecorder>();
};

using Calls = std::vector<std::string>;

}  // namespace

TEST_F(TouchScreenTest, EachGestureBecomesItsDelegateCalls) {
    struct Case {
        const char* name;
        std::function<void()> gesture;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {"tap: down and up at one point, once the double tap failed",
         [this] { input->tap(at(40, 30)); },
         {"down 40,30", "up 40,30"}},
        {"double tap: down, up, down, up and no single tap",
         [this] {
             input->tap(at(40, 30));
             input->wait(0.1);
             input->tap(at(42, 30));
         },
         {"down 42,30", "up 42,30", "down 42,30", "up 42,30"}},
        {"one-finger drag: down where it began, moves, up",
         [this] { input->drag(at(100, 100), at(100, 160), 3, 0.3); },
         {"down 100,120", "move 100,140", "move 100,160", "up 100,160"}},
        {"long press: nothing while resting, one report where the finger lifts",
         [this] {
             input->down(1, at(200, 200));
             input->wait(GestureDefaults::kLongPressDuration + 0.5);
             EXPECT_TRUE(recorder->calls.empty());
             input->move(1, at(204, 203));
             input->up(1, at(204, 203));
         },
         {"long 204,203"}},
        {"two fingers moving together: a multi-finger pan with their centre",
         [this] {
             input->dragFingers({{at(100, 100), at(100, 140)}, {at(200, 100), at(200, 140)}}, 2, 0.2);
         },
         {"pan 1 2 150,120", "pan 2 2 150,140", "pan 3 2 150,140"}},
        {"two fingers spreading: a pinch with its scale",
         [this] {
             input->dragFingers({{at(300, 300), at(250, 300)}, {at(400, 300), at(450, 300)}}, 2, 0.2);
         },
         {"pinch 1 1.5", "pinch 2 2", "pinch 3 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run([&] { c.gesture(); }), c.expected);
    }
}

TEST_F(TouchScreenTest, ADragThePlatformCancelsStillLiftsTheFinger) {
    const auto calls = run([&] {
        input->drag(at(100, 100), at(100, 140), 2, 0.2, false);
        input->cancel(0, at(100, 140));  // the drag's finger
    });
    // Cancelling the drag's finger still reports an up at the point where it was cancelled.
    EXPECT_EQ(calls, (Calls{"down 100,120", "move 100,140", "up 100,140"}));
}

TEST_F(TouchScreenTest, TapsNeedADelegateThatAnswersBothDownAndUp) {
    // With FingerUp unanswered, a tap and a double tap report nothing at all, not even their
    // downs.
    recorder->unanswered = {KVTouchScreenOperation::FingerUp};
    EXPECT_TRUE(run([&] { input->tap(at(40, 30)); }).empty());
    EXPECT_TRUE(run([&] {
                    input->tap(at(40, 30));
                    input->wait(0.1);
                    input->tap(at(40, 30));
                }).empty());
    // Each step of a drag is asked for on its own.
    EXPECT_EQ(run([&] { input->drag(at(100, 100), at(100, 140), 2, 0.2); }),
              (Calls{"down 100,120", "move 100,140"}));
}

TEST_F(TouchScreenTest, RecognizersActOnlyWhileAttachedAndNotOnAScreenMadeInCode) {
    screen->removeAllGestureRecognizers();
    EXPECT_TRUE(screen->gestureRecognizers().empty());
    EXPECT_TRUE(run([&] { input->tap(at(40, 30)); }).empty());
    screen->addAllGestureRecognizers();
    // Six recognizers, the tap first and the long press last.
    ASSERT_EQ(screen->gestureRecognizers().size(), 6u);
    EXPECT_EQ(screen->gestureRecognizers()[0], screen->tapGestureRecognizer());
    EXPECT_EQ(screen->gestureRecognizers()[5], screen->longPressGestureRecognizer());
    EXPECT_EQ(screen->doubleTapGestureRecognizer()->numberOfTapsRequired(), 2);
    EXPECT_EQ(screen->panGestureRecognizer()->maximumNumberOfTouches(), 1u);
    EXPECT_EQ(screen->multiFingerPanGestureRecognizer()->minimumNumberOfTouches(), 2u);

    // Made with only its constructor, unlike a screen built from a layout.
    auto inCode = std::make_shared<KVTouchScreen>(Rect{0, 0, 50, 50});
    inCode->setDelegate(recorder);
    EXPECT_TRUE(inCode->backgroundColor().isClear());
    EXPECT_FALSE(inCode->tapGestureRecognizer());
    inCode->addAllGestureRecognizers();
    EXPECT_TRUE(inCode->gestureRecognizers().empty());
    window->addSubview(inCode);
    // (20, 20) on the window lies inside this 50 × 50 screen but outside the main one, yet no call
    // is made.
    EXPECT_TRUE(run([&] { input->tap({20, 20}); }).empty());
}
