#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "screens/mirroring/KVMirroringScreenLogic.h"

using platform::graphics::Point;
using platform::graphics::Size;
using Logic = KVMirroringScreenLogic;

namespace {

constexpr Size kView{1000, 500};

// The step a move of the finger by (dx, dy) fractions of the view gives, from a finger at the middle.
std::optional<Point> step(Logic& logic, double dx, double dy) {
    logic.pan(Logic::kBegan, {500, 250}, kView);
    return logic.pan(Logic::kChanged, {500 + dx * kView.width, 250 - dy * kView.height}, kView);
}

}  // namespace

TEST(MirroringScreenLogic, PanStepsThatTurnBackAbruptlyAreDroppedButRemembered) {
    struct Case {
        const char* name;
        std::vector<Point> before;  // steps made first
        Point step;
        bool applied;
    };
    const Case cases[] = {
        {"first small step", {}, {0.005, 0}, true},
        {"first large step", {}, {0.02, 0}, false},
        {"reversal", {{0.02, 0}}, {-0.02, 0}, false},
        {"after a dropped reversal the same way", {{0.02, 0}, {-0.02, 0}}, {-0.02, 0}, true},
        {"same sign, however large", {{0.005, 0}}, {0.3, 0}, true},
        {"small reversal", {{0.004, 0}}, {-0.004, 0}, true},
        {"one axis turns back", {{0.005, 0.005}, {0.02, 0.02}}, {0.02, -0.02}, false},
        {"upward is positive", {{0, 0.005}}, {0, 0.02}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Logic logic;
        for (const Point& p : c.before) step(logic, p.x, p.y);
        const auto applied = step(logic, c.step.x, c.step.y);
        EXPECT_EQ(applied.has_value(), c.applied);
        if (applied) {
            EXPECT_NEAR(applied->x, c.step.x, 1e-12);
            EXPECT_NEAR(applied->y, c.step.y, 1e-12);
        }
        EXPECT_NEAR(logic.lastRelativeOffset().x, c.step.x, 1e-12);
        EXPECT_NEAR(logic.lastRelativeOffset().y, c.step.y, 1e-12);
    }
}

TEST(MirroringScreenLogic, PanIgnoresOtherStatesAndViewsWithoutSize) {
    Logic logic;
    EXPECT_FALSE(logic.pan(Logic::kBegan, {10, 10}, kView));
    EXPECT_EQ(logic.lastOffset(), (Point{10, 10}));
    EXPECT_FALSE(logic.pan(4, {20, 20}, kView));  // cancelled
    EXPECT_EQ(logic.lastOffset(), (Point{10, 10}));
    EXPECT_FALSE(logic.pan(Logic::kChanged, {12, 10}, Size{0, 500}));
    // An end is a step too, and a new pan does not forget the last step.
    auto end = logic.pan(Logic::kEnded, {15, 10}, kView);
    ASSERT_TRUE(end);
    EXPECT_DOUBLE_EQ(end->x, 0.005);
    logic.pan(Logic::kBegan, {100, 100}, kView);
    EXPECT_DOUBLE_EQ(logic.lastRelativeOffset().x, 0.005);
}

TEST(MirroringScreenLogic, PinchMultipliesTheZoomAtItsBeginning) {
    Logic logic;
    EXPECT_FALSE(logic.pinch(Logic::kBegan, 1.0, 1.5));
    EXPECT_DOUBLE_EQ(*logic.pinch(Logic::kChanged, 1.2, 9), 1.8);  // the zoom now does not matter
    EXPECT_DOUBLE_EQ(*logic.pinch(Logic::kEnded, 3.0, 9), 4.5);    // the renderer clamps
    EXPECT_FALSE(logic.pinch(4, 2.0, 1));
}

TEST(MirroringScreenLogic, AStallRestartsOnceAndGivesUpOnceAtSixteenSeconds) {
    struct Tick {
        double delay;
        bool restart;
        bool giveUp;
    };
    const std::vector<Tick> ticks = {
        {3.05, true, false}, {3.1, false, false}, {15.9, false, false}, {15.99, false, false},
        {16.0, false, true}, {16.9, false, false}, {20.0, false, false},
    };
    Logic logic;
    for (const Tick& tick : ticks) {
        SCOPED_TRACE(tick.delay);
        const auto action = logic.streamDelayed(tick.delay);
        EXPECT_EQ(action.restart, tick.restart);
        EXPECT_EQ(action.giveUp, tick.giveUp);
    }
    EXPECT_TRUE(logic.hasGivenUp());

    // A stream back to normal earns a later stall its own restart; a first tick already past 16 s
    // restarts and gives up at once.
    Logic back;
    EXPECT_TRUE(back.streamDelayed(4).restart);
    back.streamBackToNormal();
    EXPECT_FALSE(back.serviceHasRestarted());
    EXPECT_TRUE(back.streamDelayed(4).restart);
    Logic late;
    const auto action = late.streamDelayed(16.9);
    EXPECT_TRUE(action.restart);
    EXPECT_TRUE(action.giveUp);
    late.streamStarted();
    EXPECT_FALSE(late.hasGivenUp());
    EXPECT_TRUE(late.streamDelayed(3.5).restart);
}
