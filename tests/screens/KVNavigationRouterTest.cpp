#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "StandInScreens.h"
#include "screens/navigation/KVNavigationController.h"

using platform::ui::kTransitionDuration;

namespace {

class Router : public screentest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        // The launch mode is set before the controller is built, so defaultLaunchMode reads 2
        // later.
        defaults.setInteger(KVDefaultLaunchModeKey, 2);
        registerStoryboard();
        standin::registerAll(board);
        board.registerScreen("KVNodeListViewController", [] { return std::make_unique<standin::Screen>("list"); });
        nav = std::dynamic_pointer_cast<KVNavigationController>(board.instantiateInitial());
        ASSERT_TRUE(nav);
        window->setRootViewController(nav);
    }

    // The stack as the stand-ins' names, bottom first.
    std::vector<std::string> stack() const {
        std::vector<std::string> names;
        for (const auto& screen : nav->viewControllers())
            names.push_back(std::dynamic_pointer_cast<standin::Screen>(screen)->name());
        return names;
    }
    template <class T>
    std::shared_ptr<T> top() const {
        return std::dynamic_pointer_cast<T>(nav->topViewController());
    }

    std::shared_ptr<KVNavigationController> nav;
};

using Names = std::vector<std::string>;

TEST_F(Router, PushesNewScreensAndBringsBackTheOneInTheStack) {
    // No launcher exists until a route first pushes one.
    EXPECT_EQ(nullptr, nav->getMainLauncherController());
    nav->naviToMainLauncherView();
    auto launcher = top<standin::Launcher>();
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher, nav->getMainLauncherController());
    advance(kTransitionDuration);
    nav->naviToMirroringViewInAnnotationMode(false);
    auto mirroring = top<standin::Mirroring>();
    ASSERT_TRUE(mirroring);
    EXPECT_EQ(std::optional<bool>(false), mirroring->annotationMode);
    advance(kTransitionDuration);
    nav->naviToTouchPadView();
    advance(kTransitionDuration);
    EXPECT_EQ((Names{"list", "launcher", "mirroring", "touchpad"}), stack());

    // The mirroring screen in the stack comes to the top as it is, with the new flag; the touch pad
    // that was above it stays, below it.
    nav->naviToMirroringViewInAnnotationMode(true);
    advance(kTransitionDuration);
    EXPECT_EQ((Names{"list", "launcher", "touchpad", "mirroring"}), stack());
    EXPECT_EQ(mirroring, nav->topViewController());
    // A loads count of 1 shows that the mirroring screen was moved, not loaded again.
    EXPECT_EQ(1, mirroring->loads);
    EXPECT_EQ(std::optional<bool>(true), mirroring->annotationMode);
    EXPECT_EQ(mirroring->view()->superview(), nav->view());

    // Already on top: nothing happens, and the flag is not applied either.
    const int appearances = mirroring->appearances;
    nav->naviToMirroringViewInAnnotationMode(false);
    // No transition starts, and the appearance count stays the same.
    EXPECT_FALSE(nav->isTransitioning());
    EXPECT_EQ(std::optional<bool>(true), mirroring->annotationMode);
    EXPECT_EQ(appearances, mirroring->appearances);

    // The launcher route is taken whatever the default launch mode says (2 here).
    EXPECT_EQ(2, nav->defaultLaunchMode());
    nav->naviToDefaultLaunchMode();
    advance(kTransitionDuration);
    // The default launch route brings the launcher already in the stack to the top, keeping the
    // order of the others.
    EXPECT_EQ((Names{"list", "touchpad", "mirroring", "launcher"}), stack());
    EXPECT_EQ(launcher, nav->topViewController());

    // Back pops only the launcher and leaves the reordered stack below it.
    nav->back();
    advance(kTransitionDuration);
    EXPECT_EQ((Names{"list", "touchpad", "mirroring"}), stack());
}

TEST_F(Router, ScreensThisBuildDoesNotHaveArePushedNowhere) {
    nav->naviToSettingView();
    advance(kTransitionDuration);
    const Names before = stack();
    const std::vector<std::pair<const char*, std::function<void()>>> routes = {
        {"unknown identifier", [&] { nav->naviToViewControllerWithIdentifier("NoSuchScreen", "NoSuchClass"); }},
        {"empty identifier", [&] { nav->naviToViewControllerWithIdentifier("", ""); }},
    };
    for (const auto& [what, route] : routes) {
        route();
        EXPECT_FALSE(nav->isTransitioning()) << what;
        EXPECT_EQ(before, stack()) << what;
        // Every screen in the stack must still be non-null after the failed route.
        for (const auto& screen : nav->viewControllers()) EXPECT_TRUE(screen) << what;
    }
}

}  // namespace
