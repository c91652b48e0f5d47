/*
 * Drives the control menu's pan handling directly through handlePan with chosen translations and
 * velocities, and once through real finger drags, and checks where the edge dot and the sliding
 * panel end up. The fixture sets up three rows, shows the menu, and records the dot's resting
 * centre, the panel's hidden x and its width; every expectation is measured against those. Each
 * gesture starts with a Began whose translation is the baseline that later Changed steps are
 * measured from.
 */
#include <gtest/gtest.h>

#include "ControlMenuTestSupport.h"

using platform::graphics::Point;
using platform::ui::GestureState;

namespace {

// Short names for the gesture states, so each pan call reads as one step of a gesture.
constexpr auto Began = GestureState::Began;
constexpr auto Changed = GestureState::Changed;
constexpr auto Ended = GestureState::Ended;
constexpr auto Cancelled = GestureState::Cancelled;

class ControlMenuPanTest : public ControlMenuTest {
protected:
    void SetUp() override {
        ControlMenuTest::SetUp();
        menu->setupWithItems(items(3), false);
        menu->showInView(screen->view());
        // Captured right after showInView and before any pan, so later positions can be compared
        // with the dot's resting place on the right edge.
        dot0 = menu->smallDotView()->center();
        hideX = menu->mainViewWindowHideFrame().origin.x;
        width = menu->initialMainViewFrameWidth();
    }
    // Calls the handler directly, with no touch recognition; velocity defaults to zero where it
    // does not matter.
    void pan(GestureState state, Point translation, Point velocity = {}) {
        menu->handlePan(state, translation, velocity);
    }
    Point dot() const { return menu->smallDotView()->center(); }
    double panelX() const { return menu->mainView()->frame().origin.x; }

    Point dot0;
    double hideX = 0;
    double width = 0;
};

}  // namespace

// The Changed steps are 50 points sideways and 40 down from the baseline, which the handler leaves
// undecided for all four velocities, including zero; with no direction chosen nothing follows the
// finger, and the release changes nothing either.
TEST_F(ControlMenuPanTest, ADragWithinTheRatioMovesNothingAndOpensNothing) {
    pan(Began, {-10, 0});
    for (Point v : {Point{-100, -120}, Point{-120, 100}, Point{0, 0}, Point{-150, 100}}) {
        pan(Changed, {-60, 40}, v);
        EXPECT_EQ(menu->panDirection(), KVControlMenuPanDirectionNone);
        EXPECT_EQ(dot(), dot0);
        EXPECT_EQ(panelX(), hideX);
    }
    pan(Ended, {-60, 40});
    input->wait(1.0);
    EXPECT_FALSE(menu->isMainViewShowing());
    EXPECT_EQ(panelX(), hideX);
    EXPECT_EQ(dot(), dot0);
}

TEST_F(ControlMenuPanTest, AlongTheEdgeTheDotStopsHalfItsHeightFromTheEnds) {
    // Half the dot's height is the margin kept at both ends of the 768-point edge.
    const double half = menu->smallDotView()->bounds().height() / 2;
    pan(Began, {0, 10});
    // 50 down from a baseline of 10 gives the 40-point move checked next.
    pan(Changed, {0, 50}, {20, 400});  // decided: along the edge
    EXPECT_EQ(menu->panDirection(), KVControlMenuPanDirectionAlongEdge);
    EXPECT_EQ(dot(), (Point{dot0.x, dot0.y + 40}));
    // Once decided, sideways speed changes nothing; the dot stays on the edge.
    pan(Changed, {-200, -1000}, {-900, 10});
    // From the baseline, 1000 up is 1010 points, far past the top, so the centre is clamped to
    // half the dot's height, and x stays on the edge.
    EXPECT_EQ(dot(), (Point{dot0.x, half}));
    pan(Changed, {0, 2000}, {0, 900});
    EXPECT_EQ(dot(), (Point{dot0.x, 768 - half}));
    EXPECT_EQ(panelX(), hideX);
    pan(Ended, {0, 2000});
    input->wait(1.0);
    // The release leaves the dot where the drag put it.
    EXPECT_EQ(dot(), (Point{dot0.x, 768 - half}));
    EXPECT_FALSE(menu->isMainViewShowing());
}

TEST_F(ControlMenuPanTest, APullMovesTheDotAndPanelAndTheReleaseOpensAnimated) {
    pan(Began, {-10, 0});
    // From the baseline of -10, -40 is 30 points toward the screen, and the dot and panel both
    // move by that much.
    pan(Changed, {-40, 2}, {-300, 20});  // 30 points in
    EXPECT_EQ(menu->panDirection(), KVControlMenuPanDirectionPullOut);
    EXPECT_EQ(dot(), (Point{dot0.x - 30, dot0.y}));
    EXPECT_EQ(panelX(), hideX - 30);
    // A step back toward the edge moves nothing.
    pan(Changed, {-20, 2}, {200, 0});
    EXPECT_EQ(dot(), (Point{dot0.x - 30, dot0.y}));
    EXPECT_EQ(panelX(), hideX - 30);

    pan(Ended, {-20, 2});
    // The dot snaps back at once on release while the opening slide runs, so isMainViewShowing
    // stays false until kAnimationDuration has passed.
    EXPECT_EQ(dot(), dot0);  // back to the edge
    EXPECT_FALSE(menu->isMainViewShowing());
    input->wait(KVControlMenu::kAnimationDuration);
    EXPECT_TRUE(menu->isMainViewShowing());
    EXPECT_EQ(menu->mainView()->frame(), menu->mainViewWindowShowFrame());
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"shown"});
}

TEST_F(ControlMenuPanTest, ACancelledPullLeavesNothingHalfOut) {
    pan(Began, {-10, 0});
    // -70 against the baseline -10 pulls the panel 60 points out.
    pan(Changed, {-70, 0}, {-300, 0});
    ASSERT_EQ(panelX(), hideX - 60);
    pan(Cancelled, {-70, 0});
    input->wait(1.0);
    EXPECT_EQ(dot(), dot0);
    EXPECT_EQ(panelX(), hideX);
    EXPECT_FALSE(menu->isMainViewShowing());
}

TEST_F(ControlMenuPanTest, APullPastThePanelsWidthOpensAtOnceAndTheRestOfTheDragIsIgnored) {
    pan(Began, {0, 0});
    // One point short of the width keeps the pull going; the full width opens the panel at once
    // without an animation, resets the direction to none and reports shown once.
    pan(Changed, {-(width - 1), 0}, {-900, 0});
    EXPECT_FALSE(menu->isMainViewShowing());
    pan(Changed, {-width, 0}, {-900, 0});
    EXPECT_TRUE(menu->isMainViewShowing());
    EXPECT_EQ(menu->mainView()->frame(), menu->mainViewWindowShowFrame());
    EXPECT_FALSE(menu->backgroundView()->isHidden());
    EXPECT_EQ(menu->panDirection(), KVControlMenuPanDirectionNone);
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"shown"});

    // The finger goes on moving, back and forth, then lifts: the open panel stays put.
    pan(Changed, {-100, 0}, {600, 0});
    pan(Changed, {-300, 0}, {-600, 0});
    EXPECT_EQ(menu->mainView()->frame(), menu->mainViewWindowShowFrame());
    pan(Ended, {-300, 0});
    input->wait(1.0);
    EXPECT_TRUE(menu->isMainViewShowing());
    EXPECT_EQ(menu->mainView()->frame(), menu->mainViewWindowShowFrame());
    // No second shown arrives, since the ignored moves and the release neither reopen nor close
    // the panel.
    EXPECT_TRUE(recorder->take().empty());
}

TEST_F(ControlMenuPanTest, AFingerPullingTheDotOutOpensThePanel) {
    // Twelve steps over 0.3 s, ending 60 points beyond the panel's width; once the panel is open
    // the dot sits back at its edge x.
    input->drag(dot0, {dot0.x - width - 60, dot0.y}, 12, 0.3);
    input->wait(1.0);
    EXPECT_TRUE(menu->isMainViewShowing());
    EXPECT_EQ(menu->mainView()->frame(), menu->mainViewWindowShowFrame());
    EXPECT_EQ(menu->smallDotView()->center().x, dot0.x);

    menu->hide();
    input->wait(1.0);
    // Down the edge: the dot follows, the panel stays closed.
    input->drag(dot0, {dot0.x + 2, dot0.y + 200}, 12, 0.3);
    input->wait(1.0);
    EXPECT_FALSE(menu->isMainViewShowing());
    EXPECT_EQ(menu->smallDotView()->center().x, dot0.x);
    // The 2-point sideways drift does not turn the drag into a pull; more than 150 of the 200
    // points down reach the dot.
    EXPECT_GT(menu->smallDotView()->center().y, dot0.y + 150);
}
