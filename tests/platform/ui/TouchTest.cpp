#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/View.h"

using namespace platform::ui;
using platform::graphics::Color;
using platform::graphics::Point;
using platform::graphics::Rect;

namespace {

// Records every touch event it hears with the number of touches and the first one's location.
class Recorder : public View {
public:
    using View::View;
    struct Entry {
        std::string phase;
        size_t count;
        Point location;
    };
    std::vector<Entry> entries;

    void touchesBegan(const TouchSet& t, const TouchEvent&) override { note("began", t); }
    void touchesMoved(const TouchSet& t, const TouchEvent&) override { note("moved", t); }
    void touchesEnded(const TouchSet& t, const TouchEvent&) override { note("ended", t); }
    void touchesCancelled(const TouchSet& t, const TouchEvent&) override { note("cancelled", t); }

private:
    void note(const char* phase, const TouchSet& t) { entries.push_back({phase, t.size(), t[0]->locationInView(this)}); }
};

std::string phases(const Recorder& r) {
    std::string s;
    for (const auto& e : r.entries) s += (s.empty() ? "" : " ") + e.phase + "(" + std::to_string(e.count) + ")";
    return s;
}

}  // namespace

TEST_F(UITest, TwoFingersLandingTogetherArriveInOneEvent) {
    auto v = std::make_shared<Recorder>(Rect{0, 0, 500, 500});
    v->setMultipleTouchEnabled(true);
    window->addSubview(v);
    input->send({{1, TouchPhase::Began, {10, 10}}, {2, TouchPhase::Began, {50, 50}}});
    input->send({{1, TouchPhase::Moved, {12, 10}}});
    input->send({{1, TouchPhase::Ended, {12, 10}}, {2, TouchPhase::Moved, {55, 50}}});
    input->send({{2, TouchPhase::Ended, {55, 50}}});
    EXPECT_EQ(phases(*v), "began(2) moved(1) moved(1) ended(1) ended(1)");
    EXPECT_EQ(window->activeTouchCount(), 0u);

    // Without multiple touch, the second finger is not delivered.
    auto single = std::make_shared<Recorder>(Rect{600, 0, 300, 300});
    window->addSubview(single);
    input->down(1, {610, 10});
    input->down(2, {650, 50});
    input->up(2, {650, 50});
    input->up(1, {610, 10});
    EXPECT_EQ(phases(*single), "began(1) ended(1)");
}

TEST_F(UITest, ATouchBelongsToTheViewItBeganIn) {
    auto a = std::make_shared<Recorder>(Rect{100, 100, 100, 100});
    auto b = std::make_shared<Recorder>(Rect{300, 100, 100, 100});
    window->addSubview(a);
    window->addSubview(b);
    input->drag({150, 150}, {350, 150}, 4, 0.1);
    EXPECT_EQ(phases(*a), "began(1) moved(1) moved(1) moved(1) moved(1) ended(1)");
    EXPECT_TRUE(b->entries.empty());
    EXPECT_EQ(a->entries.back().location, (Point{250, 50}));  // outside its bounds, in its coordinates
}

TEST_F(UITest, HitTestingSkipsHiddenAndNonInteractiveViewsButNotClearOnes) {
    auto bottom = std::make_shared<Recorder>(Rect{0, 0, 400, 400});
    auto hidden = std::make_shared<Recorder>(Rect{0, 0, 100, 100});
    auto inert = std::make_shared<Recorder>(Rect{100, 0, 100, 100});
    auto inertChild = std::make_shared<Recorder>(Rect{0, 0, 50, 50});
    auto clear = std::make_shared<Recorder>(Rect{200, 0, 100, 100});
    auto transparent = std::make_shared<Recorder>(Rect{300, 0, 100, 100});
    hidden->setHidden(true);
    inert->setUserInteractionEnabled(false);
    inert->addSubview(inertChild);
    clear->setBackgroundColor(Color::clear());
    transparent->setAlpha(0);
    window->addSubview(bottom);
    for (auto& v : {hidden, inert, clear, transparent}) bottom->addSubview(v);

    input->tap({50, 50});
    input->tap({110, 10});
    input->tap({250, 50});
    input->tap({350, 50});
    EXPECT_TRUE(hidden->entries.empty());
    EXPECT_TRUE(inert->entries.empty());
    EXPECT_TRUE(inertChild->entries.empty());
    EXPECT_TRUE(transparent->entries.empty());
    EXPECT_EQ(phases(*clear), "began(1) ended(1)");
    EXPECT_EQ(phases(*bottom), "began(1) ended(1) began(1) ended(1) began(1) ended(1)");

    // The topmost child wins where two overlap; touches a view ignores go up to its superview.
    auto over = std::make_shared<Recorder>(Rect{200, 0, 50, 50});
    bottom->addSubview(over);
    EXPECT_EQ(window->hitTest({210, 10}, nullptr), over);
    bottom->bringSubviewToFront(clear.get());
    EXPECT_EQ(window->hitTest({210, 10}, nullptr), clear);
    auto plain = std::make_shared<View>(Rect{0, 300, 50, 50});
    bottom->addSubview(plain);
    bottom->entries.clear();
    input->tap({10, 310});
    EXPECT_EQ(phases(*bottom), "began(1) ended(1)");
}

TEST_F(UITest, ARecognizerThatWinsCancelsTheViewsTouches) {
    auto v = std::make_shared<Recorder>(Rect{0, 0, 400, 400});
    window->addSubview(v);
    auto pan = std::make_shared<PanGestureRecognizer>();
    v->addGestureRecognizer(pan);
    input->drag({100, 100}, {200, 100}, 4, 0.1);
    EXPECT_EQ(phases(*v), "began(1) cancelled(1)");

    // Without cancelsTouchesInView the view hears everything.
    v->entries.clear();
    pan->setCancelsTouchesInView(false);
    input->drag({100, 100}, {200, 100}, 2, 0.1);
    EXPECT_EQ(phases(*v), "began(1) moved(1) moved(1) ended(1)");

    // A tap recognised at the lift: the view hears the cancel instead of the end.
    v->removeGestureRecognizer(pan.get());
    v->addGestureRecognizer(std::make_shared<TapGestureRecognizer>());
    v->entries.clear();
    input->tap({100, 100});
    EXPECT_EQ(phases(*v), "began(1) cancelled(1)");
}

// A view squashed to nothing by its transform covers no points: it must not catch touches meant for
// its superview (a singular transform has no inverse to bring the point into it).
TEST_F(UITest, AViewSquashedToNothingTakesNoTouches) {
    auto parent = std::make_shared<View>(Rect{0, 0, 400, 400});
    auto squashed = std::make_shared<View>(Rect{0, 0, 100, 100});
    squashed->setTransform(platform::graphics::AffineTransform::scale(0, 0));
    parent->addSubview(squashed);
    window->addSubview(parent);
    EXPECT_EQ(window->hitTest({300, 300}, nullptr), parent);
    EXPECT_EQ(window->hitTest({50, 50}, nullptr), parent);
}

// The injector does not hold its window: a window the test let go goes at once, with its screens and what
// they started (a thumbnail thread reading the test's data), not when the fixture is torn down.
TEST_F(UITest, AnInjectorDoesNotKeepItsWindowAlive) {
    auto recorder = std::make_shared<Recorder>(Rect{0, 0, 400, 400});
    window->addSubview(recorder);
    input->tap({100, 100});
    EXPECT_EQ(phases(*recorder), "began(1) ended(1)");

    std::weak_ptr<Window> gone = window;
    window.reset();
    EXPECT_TRUE(gone.expired());
    input->tap({100, 100});  // goes nowhere
    EXPECT_EQ(phases(*recorder), "began(1) ended(1)");
}
