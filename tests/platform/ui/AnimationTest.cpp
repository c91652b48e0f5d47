#include <gtest/gtest.h>

#include <optional>

#include "UITestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Notice.h"
#include "platform/ui/View.h"

using namespace platform::ui;
using platform::graphics::Point;
using platform::graphics::Rect;

TEST_F(UITest, AnimationMovesOnTheClockAndCompletesFinished) {
    auto v = std::make_shared<View>(Rect{0, 0, 100, 100});
    window->addSubview(v);
    std::optional<bool> finished;
    View::animate(1.0, 0.5, {AnimationCurve::Linear, false}, [&] {
        v->setCenter({150, 50});
        v->setAlpha(0.0);
    }, [&](bool f) { finished = f; });
    EXPECT_EQ(v->center(), (Point{150, 50}));  // the model value at once
    EXPECT_EQ(v->presentationCenter(), (Point{50, 50}));
    input->wait(1.0);  // half way, after the delay
    EXPECT_NEAR(v->presentationCenter().x, 100, 1e-9);
    EXPECT_NEAR(v->presentationAlpha(), 0.5, 1e-9);
    EXPECT_TRUE(v->isAnimating());
    EXPECT_EQ(window->hitTest({140, 50}, nullptr), window);  // an animating view takes no touches
    EXPECT_FALSE(finished);
    input->wait(0.5);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(*finished);
    EXPECT_EQ(v->presentationCenter(), (Point{150, 50}));
    EXPECT_FALSE(v->isAnimating());
}

TEST_F(UITest, AnAnimationReplacedBeforeItsEndCompletesWithNo) {
    auto v = std::make_shared<View>(Rect{0, 0, 100, 100});
    window->addSubview(v);
    std::optional<bool> first, second, third;
    View::animate(1.0, [&] { v->setCenter({500, 50}); }, [&](bool f) { first = f; });
    input->wait(0.5);
    View::animate(1.0, [&] { v->setCenter({50, 500}); }, [&](bool f) { second = f; });
    input->wait(0);
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    EXPECT_FALSE(second);
    // The new animation starts from what was on screen.
    EXPECT_NEAR(v->presentationCenter().x, 275, 1e-9);
    input->wait(1.0);
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second);

    // Removing, or setting the property outside an animation, interrupts too.
    View::animate(1.0, [&] { v->setAlpha(0.2); }, [&](bool f) { third = f; });
    v->removeAllAnimations();
    input->wait(0);
    ASSERT_TRUE(third);
    EXPECT_FALSE(*third);
    std::optional<bool> fourth;
    View::animate(1.0, [&] { v->setAlpha(1.0); }, [&](bool f) { fourth = f; });
    v->setAlpha(0.7);
    input->wait(0);
    ASSERT_TRUE(fourth);
    EXPECT_FALSE(*fourth);

    // A block that changes nothing still completes, finished.
    std::optional<bool> empty;
    View::animate(1.0, [] {}, [&](bool f) { empty = f; });
    input->wait(0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(*empty);
}

TEST_F(UITest, NoticeHidesAfterItsDelayAndLeavesTheView) {
    auto host = std::make_shared<View>(Rect{0, 0, 400, 300});
    window->addSubview(host);
    auto notice = Notice::show(host, false);
    notice->setMode(NoticeMode::Text);
    notice->setDetailText("kv_nodelist_connection_locked");
    bool hidden = false;
    notice->setCompletion([&] { hidden = true; });
    notice->hide(true, 1.5);
    EXPECT_EQ(Notice::noticeOn(*host), notice);
    input->wait(1.4);
    EXPECT_EQ(notice->superview(), host);
    input->wait(0.1);  // the delay is up: the fade starts
    EXPECT_FALSE(notice->isShowing());
    EXPECT_EQ(notice->superview(), host);
    input->wait(Notice::kFadeDuration);
    EXPECT_TRUE(hidden);
    EXPECT_EQ(notice->superview(), nullptr);
    EXPECT_EQ(Notice::noticeOn(*host), nullptr);

    // Hidden at once: gone at once; a later delayed hide does nothing.
    auto spinner = Notice::show(host, true);
    spinner->setText("kv_nodelist_connecting");
    EXPECT_TRUE(Notice::hideOn(*host, false));
    EXPECT_EQ(spinner->superview(), nullptr);
    EXPECT_FALSE(Notice::hideOn(*host, false));
}

TEST(NoticeOnTheRealClock, HidesAfterItsDelayOnTheMainRunLoop) {
    Application::shared().resetForTesting();
    auto window = std::make_shared<Window>(Rect{0, 0, 320, 240});
    window->makeKeyAndVisible();
    auto notice = Notice::show(window, false);
    notice->setImage(platform::graphics::makeImage(platform::graphics::Image(16, 16)));
    notice->setText("error");
    notice->hide(false, 0.05);
    EXPECT_EQ(notice->superview(), window);
    EXPECT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return notice->superview() == nullptr; },
                                                               platform::foundation::Seconds(5)));
}

TEST_F(UITest, AnAnimationStillCompletesWhenItsViewIsFreedBeforeTheEnd) {
    std::optional<bool> finished;
    {
        auto v = std::make_shared<View>(Rect{0, 0, 100, 100});
        window->addSubview(v);
        View::animate(1.0, [&] { v->setAlpha(0); }, [&](bool f) { finished = f; });
        v->removeFromSuperview();
    }
    input->wait(1.5);
    EXPECT_TRUE(finished.has_value());
}

// A notice fades in over 0.3 s, and an animating view takes no touches: a tap during the fade-in must
// not go through to the button under the notice.
TEST_F(UITest, ANoticeTakesTouchesFromTheMomentItIsShown) {
    auto host = std::make_shared<View>(Rect{0, 0, 400, 300});
    window->addSubview(host);
    auto button = std::make_shared<Button>(Rect{100, 100, 200, 60});
    host->addSubview(button);
    int taps = 0;
    button->addTarget(kControlEventTouchUpInside, [&](Control&, const TouchEvent*) { ++taps; });
    const Point onButton{200, 130};
    input->tap(onButton);
    ASSERT_EQ(1, taps);

    auto notice = Notice::show(host, true);
    double elapsed = 0;
    for (double at : {0.0, 0.1, 0.25, Notice::kFadeDuration + 0.1}) {
        input->wait(at - elapsed);
        elapsed = at;
        input->tap(onButton);  // the tap itself lasts 0.05 s
        elapsed += 0.05;
        EXPECT_EQ(1, taps) << "a tap " << at << " s after the notice was shown";
    }
    notice->hide(false);
    input->tap(onButton);
    EXPECT_EQ(2, taps);
}

// An animation whose view left the screen (taken out, with its superview, or freed) ends unfinished, once:
// a completion told that it ran its course would change a screen that has moved on.
TEST_F(UITest, AnAnimationWhoseViewLeavesEndsUnfinished) {
    enum class Cut { RemoveView, RemoveSuperview, FreeView };
    for (Cut cut : {Cut::RemoveView, Cut::RemoveSuperview, Cut::FreeView}) {
        SCOPED_TRACE(static_cast<int>(cut));
        auto parent = std::make_shared<View>(Rect{0, 0, 400, 300});
        window->addSubview(parent);
        auto moving = std::make_shared<View>(Rect{0, 0, 100, 100});
        if (cut != Cut::FreeView) parent->addSubview(moving);
        auto sibling = std::make_shared<View>(Rect{0, 200, 100, 100});
        window->addSubview(sibling);
        int calls = 0;
        std::optional<bool> finished;
        View::animate(1.0, [&] {
            moving->setCenter({300, 50});
            sibling->setAlpha(0.5);  // the same block moves a view that stays
        }, [&](bool f) {
            ++calls;
            finished = f;
        });
        input->wait(0.5);
        switch (cut) {
            case Cut::RemoveView: moving->removeFromSuperview(); break;
            case Cut::RemoveSuperview: parent->removeFromSuperview(); break;
            case Cut::FreeView: moving.reset(); break;
        }
        if (moving) {
            EXPECT_FALSE(moving->isAnimating());
            EXPECT_EQ(moving->presentationCenter(), (Point{300, 50}));
        }
        input->wait(1.0);
        EXPECT_EQ(1, calls);
        ASSERT_TRUE(finished);
        EXPECT_FALSE(*finished);
        parent->removeFromSuperview();
        sibling->removeFromSuperview();
    }
}
