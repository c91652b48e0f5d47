#include <gtest/gtest.h>

#include <limits>

#include "UITestSupport.h"
#include "platform/ui/DirtyRegion.h"
#include "platform/ui/ScrollView.h"

using namespace platform::ui;
using platform::graphics::AffineTransform;
using platform::graphics::Color;
using platform::graphics::Rect;

TEST(DirtyRegion, MergesWhatOverlapsKeepsWhatIsApartAndGivesUpOnMostOfTheWindow) {
    DirtyRegion region({0, 0, 1000, 1000});
    EXPECT_TRUE(region.isEmpty());
    region.add({10, 10, 10, 10});
    region.add({15, 15, 10, 10});  // overlaps: one box
    region.add({500, 500, 10, 10});
    region.add({-50, 990, 100, 100});  // clipped to the window
    region.add({5, 5, 0, 10});        // no area
    EXPECT_EQ(region.rects(), (std::vector<Rect>{{10, 10, 15, 15}, {500, 500, 10, 10}, {0, 990, 50, 10}}));

    // Too many pieces become their bounding box.
    DirtyRegion many({0, 0, 1000, 1000});
    for (int i = 0; i <= int(DirtyRegion::kMaxRects); ++i) many.add({i * 20.0, 0, 10, 10});
    EXPECT_EQ(many.rects(), (std::vector<Rect>{{0, 0, DirtyRegion::kMaxRects * 20.0 + 10, 10}}));

    // Most of the window, or a place that is not a number, is the whole window.
    region.add({0, 0, 1000, 800});
    EXPECT_TRUE(region.isWhole());
    EXPECT_EQ(region.rects(), (std::vector<Rect>{{0, 0, 1000, 1000}}));
    DirtyRegion odd({0, 0, 100, 100});
    odd.add({std::numeric_limits<double>::quiet_NaN(), 0, 10, 10});
    EXPECT_TRUE(odd.isWhole());
    odd.clear();
    EXPECT_TRUE(odd.isEmpty());
}

TEST_F(UITest, ViewChangesMarkWhereTheViewWasAndIsInWindowPoints) {
    auto panel = std::make_shared<View>(Rect{100, 100, 200, 200});
    auto box = std::make_shared<View>(Rect{10, 10, 20, 20});
    panel->addSubview(box);
    window->addSubview(panel);
    window->render();
    ASSERT_FALSE(window->needsRedraw());
    int requests = 0;
    window->setDisplayRequestHandler([&] { ++requests; });

    box->setBackgroundColor(Color::red());
    box->setAlpha(0.5);
    EXPECT_EQ(requests, 1) << "asked once, when the window stopped being clean";
    EXPECT_EQ(window->takeDirtyRegion().rects(), (std::vector<Rect>{{110, 110, 20, 20}}));

    box->setFrame({190, 10, 20, 20});
    EXPECT_EQ(window->takeDirtyRegion().rects(), (std::vector<Rect>{{110, 110, 20, 20}, {290, 110, 20, 20}}));

    // A child reaching out of its (unclipped) parent is part of the parent's area.
    panel->setBackgroundColor(Color::blue());
    EXPECT_EQ(window->takeDirtyRegion().rects(), (std::vector<Rect>{{100, 100, 210, 200}}));

    // Shrinking by a transform marks the larger area it leaves.
    box->setTransform(AffineTransform::scale(2, 2));
    window->takeDirtyRegion();
    box->setTransform(AffineTransform::identity());
    EXPECT_EQ(window->takeDirtyRegion().boundingBox(), (Rect{280, 100, 40, 40}));

    box->removeFromSuperview();
    window->render();  // a picture taken meanwhile: the host still has that to draw
    EXPECT_EQ(window->takeDirtyRegion().rects(), (std::vector<Rect>{{290, 110, 20, 20}}));
    EXPECT_EQ(requests, 6);
}

TEST_F(UITest, ScrollingMarksTheScrollViewAndClippingBoundsWhatIsMarked) {
    auto scroll = std::make_shared<ScrollView>(Rect{100, 100, 200, 100});
    scroll->setClipsToBounds(true);
    scroll->setContentSize({200, 1000});
    auto row = std::make_shared<View>(Rect{0, 90, 200, 40});
    scroll->addSubview(row);
    window->addSubview(scroll);
    window->render();

    row->setBackgroundColor(Color::red());  // half of it shows
    EXPECT_EQ(window->takeDirtyRegion().rects(), (std::vector<Rect>{{100, 190, 200, 10}}));

    scroll->setContentOffset({0, 50});
    EXPECT_EQ(window->takeDirtyRegion().rects(), (std::vector<Rect>{{100, 100, 200, 100}}));

    scroll->setContentOffset({0, 500});
    window->takeDirtyRegion();
    row->setBackgroundColor(Color::green());  // scrolled out of sight
    EXPECT_TRUE(window->takeDirtyRegion().isEmpty());
}
