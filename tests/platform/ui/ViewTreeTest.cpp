#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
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

// A panel that makes its badge and attaches it in its constructor, as the screens' views do with their
// parts: when the badge is attached, nothing owns the panel yet.
class PanelWithBadge : public View {
public:
    explicit PanelWithBadge(const Rect& frame) : View(frame) {
        badge = std::make_shared<View>(Rect{10, 10, 20, 20});
        badge->setBackgroundColor(Color::red());
        addSubview(badge);
    }
    ViewPtr badge;
};

// A view that takes a given view in while it is being made.
class Taker : public View {
public:
    Taker(const Rect& frame, const ViewPtr& taken) : View(frame) { addSubview(taken); }
};

long listed(const View& superview, const ViewPtr& view) {
    return std::count(superview.subviews().begin(), superview.subviews().end(), view);
}

long redPixels(const Image& image) {
    long count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == std::array<uint8_t, 4>{255, 0, 0, 255}) ++count;
    return count;
}

}  // namespace

// A view attached while its superview is being made knows that superview as any other view does: it sits
// at its place in the window and its superview's recognizers see its touches. Moved to another superview
// (one already made, or one being made) or taken out, it leaves the first one: listed and drawn once, or
// not at all, also once the first one is gone.
TEST_F(UITest, AViewAttachedWhileItsSuperviewIsMadeLeavesItWhenMovedOrRemoved) {
    struct Case {
        std::string name;
        // Moves `badge` out of its panel; returns where it went (null: nowhere).
        std::function<ViewPtr(const ViewPtr& badge)> leave;
    };
    const Rect elsewhere{200, 0, 100, 100};
    const std::vector<Case> cases{
        {"moved to a superview already made",
         [&](const ViewPtr& badge) {
             auto other = std::make_shared<View>(elsewhere);
             window->addSubview(other);
             other->addSubview(badge);
             return other;
         }},
        {"moved to a superview being made",
         [&](const ViewPtr& badge) {
             ViewPtr other = std::make_shared<Taker>(elsewhere, badge);
             window->addSubview(other);
             return other;
         }},
        {"taken out",
         [](const ViewPtr& badge) {
             badge->removeFromSuperview();
             return ViewPtr();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto panel = std::make_shared<PanelWithBadge>(Rect{0, 0, 100, 100});
        window->addSubview(panel);
        const ViewPtr badge = panel->badge;
        ASSERT_EQ(badge->superview(), panel);
        EXPECT_EQ(badge->convertPointTo({0, 0}, nullptr), (Point{10, 10}));
        int panelTaps = 0;
        panel->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& tap) {
            if (tap.state() == kGestureRecognized) ++panelTaps;
        }));
        input->tap({20, 20});
        EXPECT_EQ(panelTaps, 1) << "a touch on the badge is a touch on its panel";

        const ViewPtr destination = c.leave(badge);
        EXPECT_EQ(listed(*panel, badge), 0);
        EXPECT_EQ(badge->superview(), destination);
        if (destination) {
            EXPECT_EQ(listed(*destination, badge), 1);
            EXPECT_EQ(badge->window(), window.get());
            EXPECT_EQ(badge->convertPointTo({0, 0}, nullptr), (Point{210, 10}));
        } else {
            EXPECT_EQ(badge->window(), nullptr);
        }
        const long drawn = destination ? 20 * 20 : 0;
        Image screen = window->render(1.0);
        EXPECT_EQ(redPixels(screen), drawn);
        if (destination) {
            EXPECT_EQ(screen.pixel(220, 20), (std::array<uint8_t, 4>{255, 0, 0, 255}));
        }

        // The first superview gone, the badge stays where it went.
        panel->removeFromSuperview();
        panel.reset();
        EXPECT_EQ(badge->superview(), destination);
        EXPECT_EQ(redPixels(window->render(1.0)), drawn);
        if (destination) destination->removeFromSuperview();
    }

    // Freed while it still holds the badge that another owner keeps, the panel leaves it no superview.
    auto panel = std::make_shared<PanelWithBadge>(Rect{0, 0, 100, 100});
    window->addSubview(panel);
    const ViewPtr badge = panel->badge;
    panel->removeFromSuperview();
    panel.reset();
    EXPECT_EQ(badge->superview(), nullptr);
    EXPECT_EQ(badge->convertPointTo({0, 0}, nullptr), (Point{0, 0}));
    window->addSubview(badge);
    EXPECT_EQ(listed(*window, badge), 1);
    EXPECT_EQ(badge->convertPointTo({0, 0}, nullptr), (Point{10, 10}));
}
