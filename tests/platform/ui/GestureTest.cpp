#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

using namespace platform::ui;
using platform::graphics::Point;
using platform::graphics::Rect;

namespace {

// Records "name:state" for every action of the recognizers it is given.
struct Log {
    std::vector<std::string> events;
    void watch(GestureRecognizer& r, const std::string& name) {
        r.addTarget([this, name](GestureRecognizer& g) {
            events.push_back(name + ":" + std::to_string(static_cast<int>(g.state())));
        });
    }
    std::string joined() const {
        std::string s;
        for (const auto& e : events) s += (s.empty() ? "" : " ") + e;
        return s;
    }
    // Events of one recognizer with repeated changes folded: "pan:1 pan:2 pan:3".
    std::string folded() const {
        std::string s;
        std::string last;
        for (const auto& e : events) {
            if (e == last) continue;
            s += (s.empty() ? "" : " ") + e;
            last = e;
        }
        return s;
    }
};

class Gestures : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        pad = std::make_shared<View>(Rect{100, 100, 400, 400});
        pad->setMultipleTouchEnabled(true);
        window->addSubview(pad);
    }
    std::shared_ptr<View> pad;
    Log log;
};

}  // namespace

TEST_F(Gestures, TapWaitsForTheDoubleTapToFail) {
    auto single = std::make_shared<TapGestureRecognizer>();
    auto doubleTap = std::make_shared<TapGestureRecognizer>();
    doubleTap->setNumberOfTapsRequired(2);
    single->requireGestureRecognizerToFail(doubleTap);
    pad->addGestureRecognizer(single);
    pad->addGestureRecognizer(doubleTap);
    log.watch(*single, "tap");
    log.watch(*doubleTap, "double");

    struct Case {
        const char* name;
        std::vector<double> gaps;  // seconds between taps
        const char* expected;
    } cases[] = {
        {"one tap", {}, "tap:3"},
        {"two quick taps", {0.1}, "double:3"},
        {"two slow taps", {0.6}, "tap:3 tap:3"},
        {"three quick taps", {0.1, 0.1}, "double:3 tap:3"},
    };
    for (const Case& c : cases) {
        log.events.clear();
        input->tap({200, 200});
        for (double gap : c.gaps) {
            input->wait(gap);
            input->tap({202, 201});
        }
        if (c.gaps.empty()) {
            EXPECT_EQ(log.joined(), "") << "the single tap waits for the double tap to fail";
        }
        input->wait(1.0);
        EXPECT_EQ(log.joined(), c.expected) << c.name;
        EXPECT_EQ(single->state(), GestureState::Possible) << c.name;
    }
    // The location is where the finger lifted, in the view.
    log.events.clear();
    Point at;
    single->addTarget([&](GestureRecognizer& g) { at = g.locationInView(pad.get()); });
    input->tap({150, 170});
    input->wait(1.0);
    EXPECT_EQ(at, (Point{50, 70}));
}

TEST_F(Gestures, PanThresholdAgainstLongPress) {
    auto pan = std::make_shared<PanGestureRecognizer>();
    auto press = std::make_shared<LongPressGestureRecognizer>();
    pad->addGestureRecognizer(pan);
    pad->addGestureRecognizer(press);
    log.watch(*pan, "pan");
    log.watch(*press, "press");

    struct Case {
        const char* name;
        double holdBefore;
        Point to;
        double holdAfter;
        const char* expected;
    } cases[] = {
        {"small move then hold", 0, {305, 300}, 0.6, "press:1 press:3"},
        {"move past the pan threshold quickly", 0, {330, 300}, 0.0, "pan:1 pan:2 pan:3"},
        {"hold, then move past the threshold", 0.6, {330, 300}, 0.0, "press:1 press:2 press:3"},
        {"still and short", 0, {300, 300}, 0.1, ""},
    };
    for (const Case& c : cases) {
        log.events.clear();
        input->down(0, {300, 300});
        input->wait(c.holdBefore);
        input->drag({300, 300}, c.to, 5, 0.1, false);
        input->wait(c.holdAfter);
        input->up(0, c.to);
        input->wait(1.0);
        EXPECT_EQ(log.folded(), c.expected) << c.name;
    }
}

TEST_F(Gestures, PanReportsTranslationVelocityAndCentroid) {
    auto pan = std::make_shared<PanGestureRecognizer>();
    pad->addGestureRecognizer(pan);
    Point translation, velocity, location;
    pan->addTarget([&](GestureRecognizer&) {
        translation = pan->translationInView(pad.get());
        velocity = pan->velocityInView(pad.get());
        location = pan->locationInView(pad.get());
    });
    input->drag({200, 200}, {300, 250}, 10, 0.5, false);
    EXPECT_NEAR(translation.x, 100, 1e-9);
    EXPECT_NEAR(translation.y, 50, 1e-9);
    EXPECT_NEAR(velocity.x, 200, 1);  // 100 points in 0.5 s
    EXPECT_NEAR(velocity.y, 100, 1);
    EXPECT_EQ(location, (Point{200, 150}));
    pan->setTranslation({0, 0}, pad.get());
    input->move(0, {310, 250});
    EXPECT_NEAR(translation.x, 10, 1e-9);
    input->up(0, {310, 250});
    EXPECT_EQ(pan->state(), GestureState::Possible);  // reset after the end
}

TEST_F(Gestures, TwoFingerPanAgainstPinch) {
    auto pan = std::make_shared<PanGestureRecognizer>();
    pan->setMinimumNumberOfTouches(2);
    auto pinch = std::make_shared<PinchGestureRecognizer>();
    auto onePan = std::make_shared<PanGestureRecognizer>();
    onePan->setMaximumNumberOfTouches(1);
    pad->addGestureRecognizer(onePan);
    pad->addGestureRecognizer(pan);
    pad->addGestureRecognizer(pinch);
    log.watch(*pan, "pan");
    log.watch(*pinch, "pinch");
    log.watch(*onePan, "one");
    double scale = 0;
    size_t fingers = 0;
    pinch->addTarget([&](GestureRecognizer&) { scale = pinch->scale(); });
    pan->addTarget([&](GestureRecognizer& g) { fingers = g.numberOfTouches(); });

    // Both fingers move the same way: a pan of two fingers.
    input->dragFingers({{{200, 200}, {200, 260}}, {{300, 200}, {300, 260}}}, 6, 0.2);
    EXPECT_EQ(log.folded(), "pan:1 pan:2 pan:3");
    EXPECT_EQ(fingers, 2u);
    input->wait(1);

    // The fingers spread about a fixed centre: a pinch, scale from the start.
    log.events.clear();
    input->dragFingers({{{240, 200}, {200, 200}}, {{260, 200}, {300, 200}}}, 6, 0.2);
    EXPECT_EQ(log.folded(), "pinch:1 pinch:2 pinch:3");
    EXPECT_NEAR(scale, 5.0, 1e-9);  // 20 points apart at the start, 100 at the end
    input->wait(1);

    // One finger: only the one-finger pan.
    log.events.clear();
    input->drag({200, 200}, {260, 200}, 6, 0.2);
    EXPECT_EQ(log.folded(), "one:1 one:2 one:3");
}

TEST_F(Gestures, ACancelledPanReportsCancelledNotEnded) {
    auto pan = std::make_shared<PanGestureRecognizer>();
    pad->addGestureRecognizer(pan);
    log.watch(*pan, "pan");
    input->drag({200, 200}, {260, 200}, 6, 0.2, false);
    input->cancel(0, {260, 200});
    EXPECT_EQ(log.folded(), "pan:1 pan:2 pan:4");

    // A recognizer disabled in the middle of a drag cancels too.
    log.events.clear();
    input->drag({200, 200}, {260, 200}, 6, 0.2, false);
    pan->setEnabled(false);
    input->up(0, {260, 200});
    EXPECT_EQ(log.folded(), "pan:1 pan:2 pan:4");
}

TEST_F(Gestures, SwipeNeedsDistanceDirectionAndSpeed) {
    auto swipe = std::make_shared<SwipeGestureRecognizer>();
    swipe->setDirection(kSwipeLeft | kSwipeUp);
    pad->addGestureRecognizer(swipe);
    log.watch(*swipe, "swipe");
    struct Case {
        Point to;
        double duration;
        bool recognized;
    } cases[] = {{{200, 300}, 0.1, true}, {{300, 200}, 0.1, true}, {{400, 300}, 0.1, false},
                 {{200, 300}, 1.0, false}, {{280, 300}, 0.1, false}};
    for (const Case& c : cases) {
        log.events.clear();
        input->drag({300, 300}, c.to, 5, c.duration);
        input->wait(1);
        EXPECT_EQ(log.joined(), c.recognized ? "swipe:3" : "") << c.to.x << "," << c.to.y;
    }
}

TEST_F(Gestures, DelegateCanLetBothRecognise) {
    struct Both : GestureRecognizerDelegate {
        bool shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override { return true; }
    };
    auto both = std::make_shared<Both>();
    auto pan = std::make_shared<PanGestureRecognizer>();
    auto pinch = std::make_shared<PinchGestureRecognizer>();
    pinch->setDelegate(both);
    pad->addGestureRecognizer(pan);
    pad->addGestureRecognizer(pinch);
    log.watch(*pan, "pan");
    log.watch(*pinch, "pinch");
    // Move and spread at once: both run.
    input->dragFingers({{{240, 200}, {240, 300}}, {{260, 200}, {320, 300}}}, 6, 0.2);
    EXPECT_NE(log.joined().find("pan:1"), std::string::npos);
    EXPECT_NE(log.joined().find("pinch:1"), std::string::npos);
}

// A scroll view freed in the middle of its pan (its screen went away under the finger): the finger's
// later moves and lift must not reach the freed view through its recognizer.
TEST_F(UITest, AViewFreedDuringItsGestureGetsNoMoreOfIt) {
    std::weak_ptr<GestureRecognizer> weakPan;
    {
        auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 300, 300});
        scroll->setContentSize({300, 3000});
        window->addSubview(scroll);
        weakPan = scroll->panGestureRecognizer();
        input->down(1, {100, 200});
        input->move(1, {100, 150});
        input->move(1, {100, 100});
        ASSERT_EQ(scroll->panGestureRecognizer()->state(), GestureState::Changed);
        scroll->removeFromSuperview();
    }
    input->move(1, {100, 50});
    input->up(1, {100, 40});
    input->wait(1);
    if (auto pan = weakPan.lock()) {
        EXPECT_EQ(pan->state(), GestureState::Possible);
    }
}

// A window freed in the middle of a gesture (here between the taps of a double tap) leaves its
// recognizers ready for the next gesture wherever their view goes, not stuck in a finished state.
TEST_F(UITest, RecognizersOfAFreedWindowStartAfresh) {
    auto view = std::make_shared<View>(Rect{0, 0, 200, 200});
    int taps = 0;
    auto doubleTap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; });
    doubleTap->setNumberOfTapsRequired(2);
    view->addGestureRecognizer(doubleTap);
    {
        auto other = std::make_shared<Window>(Rect{0, 0, 300, 300});
        other->addSubview(view);
        TouchInjector otherInput(other);
        otherInput.tap({50, 50});
        view->removeFromSuperview();
    }
    input->wait(1);  // the wait for the second tap runs out after the window is gone
    window->addSubview(view);
    input->tap({50, 50});
    input->tap({50, 50});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(doubleTap->state(), GestureState::Possible);
}

// A view with a tap recognizer, tapped and then taken away: once the finger is up the window holds
// neither the view nor its recognizer (the recognizer's action may own a whole screen).
TEST_F(UITest, AFinishedTapKeepsNoRecognizerAlive) {
    std::weak_ptr<View> weakView;
    std::weak_ptr<GestureRecognizer> weakTap;
    int taps = 0;
    {
        auto view = std::make_shared<View>(Rect{100, 100, 200, 200});
        auto tap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& g) {
            if (g.state() == kGestureRecognized) ++taps;
        });
        view->addGestureRecognizer(tap);
        window->addSubview(view);
        input->tap({150, 150});
        EXPECT_EQ(tap->state(), GestureState::Possible);
        weakView = view;
        weakTap = tap;
        view->removeFromSuperview();
    }
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(weakTap.expired());
    EXPECT_TRUE(weakView.expired());
}
