#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "platform/foundation/Dispatch.h"
#include "menu/KVControlMenu.h"
#include "platform/ui/Responder.h"
#include "support/RenderPath.h"

using platform::ui::kTransitionDuration;
using Calls = std::vector<std::string>;

namespace {

class NavigationEvents : public screentest::AppScreensTest {
protected:
    bool maskShown() const {
        const auto& mask = nav->lockedMaskView();
        return mask && mask->superview() == window;
    }
    // The display says it is locked or unlocked; waits until the navigation controller has acted. The
    // observer is added after the navigation controller's, so it hears of the report once that one has
    // handed its work to the main queue.
    void reportLock(bool locked) {
        std::atomic<bool> posted{false};
        auto observer = center.addObserver(KVNodeManagerRemoteNodeStateDidChangeNotification,
                                           [&](const platform::foundation::Notification&) { posted = true; });
        ASSERT_TRUE(link->sendLocked(locked));
        ASSERT_TRUE(waitFor([&] { return posted.load(); }));
        platform::foundation::RunLoop::main().drain();
    }
};

TEST_F(NavigationEvents, LockWithTheListOnTopOnlyFlagsAndTakesTheMenuAway) {
    connectDirectly();
    reportLock(true);
    EXPECT_FALSE(maskShown());
    EXPECT_EQ(Calls{"remove keeping items"}, menuCalls);
    reportLock(false);
    EXPECT_FALSE(maskShown());
    EXPECT_EQ(Calls{"remove keeping items"}, menuCalls);  // the list is no control screen
}

TEST_F(NavigationEvents, LockOverAScreenShowsTheMaskUntilUnlocked) {
    connectDirectly();
    nav->naviToMainLauncherView();
    advance(kTransitionDuration);
    nav->naviToMirroringViewInAnnotationMode(false);
    advance(kTransitionDuration);

    reportLock(true);
    ASSERT_TRUE(maskShown());
    EXPECT_EQ(window->bounds(), nav->lockedMaskView()->frame());
    EXPECT_EQ(nav->view().get(), window->subviews().front().get());  // right above the stack
    EXPECT_TRUE(nav->lockedMaskView()->isFirstResponder());
    EXPECT_EQ(localized("kv_locked_mask_hint"), nav->lockedMaskHintLabel()->text());
    EXPECT_EQ(localized("kv_common_back"), nav->lockedMaskViewBackButton()->currentTitle());
    EXPECT_EQ(Calls{"remove keeping items"}, menuCalls);

    // A second report changes nothing; a screen pushed meanwhile stays under the mask.
    reportLock(true);
    nav->naviToTouchPadView();
    advance(kTransitionDuration);
    EXPECT_TRUE(maskShown());
    EXPECT_EQ(Calls{"remove keeping items"}, menuCalls);

    // Unlocked with a control screen on top: the menu comes back and the mask goes.
    reportLock(false);
    EXPECT_FALSE(maskShown());
    EXPECT_EQ((Calls{"remove keeping items", "show"}), menuCalls);

    // Again over the launcher, which shows no menu.
    nav->naviToMainLauncherView();
    advance(kTransitionDuration);
    reportLock(true);
    EXPECT_TRUE(maskShown());
    reportLock(false);
    EXPECT_EQ((Calls{"remove keeping items", "show", "remove keeping items"}), menuCalls);
}

class NavigationEventsWithTheMenu : public NavigationEvents {
protected:
    NavigationEventsWithTheMenu() { recordMenuCalls = false; }
};

TEST_F(NavigationEventsWithTheMenu, TheControlMenuLeavesUnderTheMaskKeepingItsRowsAndComesBack) {
    connectDirectly();
    nav->naviToMirroringViewInAnnotationMode(false);
    advance(kTransitionDuration);
    auto& menu = KVControlMenu::sharedInstance();
    menu.setupWithItems({std::make_shared<KVControlMenuItem>("controlmenu_screenshot.png", "Screenshot"),
                         std::make_shared<KVControlMenuItem>("controlmenu_keyboard.png", "Keyboard")},
                        false);
    menu.showInView(nav->topViewController()->view());
    ASSERT_EQ(window.get(), menu.smallDotView()->window());

    reportLock(true);
    EXPECT_TRUE(maskShown());
    EXPECT_EQ(nullptr, menu.smallDotView()->window());
    EXPECT_EQ(2u, menu.menuArray().size());

    reportLock(false);
    EXPECT_FALSE(maskShown());
    EXPECT_EQ(window.get(), menu.smallDotView()->window());
    EXPECT_EQ(2u, menu.menuArray().size());
    menu.removeAndClearItems(true);
}

TEST_F(NavigationEvents, TheMaskBackButtonClosesAndReturnsToTheList) {
    connectDirectly();
    nav->naviToMainLauncherView();
    advance(kTransitionDuration);
    reportLock(true);
    ASSERT_TRUE(maskShown());
    const size_t goodbyes = link->requests(3).size();

    input->tap(centerOf(nav->lockedMaskViewBackButton()));
    EXPECT_FALSE(maskShown());
    EXPECT_FALSE(nav->isMaskLocked());
    EXPECT_EQ(nullptr, nodeManager->connectedNode());
    advance(kTransitionDuration);
    EXPECT_EQ(list, nav->topViewController());
    EXPECT_EQ(goodbyes + 1, link->waitForRequests(3, goodbyes + 1).size());  // the goodbye to the display
}

TEST_F(NavigationEvents, ALockFlagSetOverTheListShowsTheMaskOnceAScreenIsOnTop) {
    // The lock report came between a connect and the launcher: asked again, the display is still
    // locked, and now the launcher is on top.
    connectDirectly();
    reportLock(true);
    nav->naviToMainLauncherView();
    advance(kTransitionDuration);
    EXPECT_FALSE(maskShown());
    reportLock(true);
    EXPECT_TRUE(maskShown());
    EXPECT_EQ(Calls{"remove keeping items"}, menuCalls);
}

// Each close in a test of its own: the list closes the connection in the background as it appears, and
// a following case must not connect before that is done.
struct CloseCase {
    const char* name;
    const char* key;  // null: no notice
};

class CloseReasons : public NavigationEvents, public ::testing::WithParamInterface<CloseCase> {
protected:
    void close(const std::string& name) {
        if (name == "ByApp") {
            nodeManager->closeConnection();
        } else if (name == "ByDisplay") {
            ASSERT_TRUE(link->sendClose(0));
        } else if (name == "TakenOver") {
            ASSERT_TRUE(link->sendClose(1));
        } else {
            // The heartbeat's own thread is the main one; posted from another, the hop is what is tested.
            platform::foundation::globalQueue().async([manager = nodeManager] {
                manager->postConnectionCloseMessage(KVConnectionCloseReasonHeartbeatLost);
            });
        }
    }
};

TEST_P(CloseReasons, EveryCloseReturnsToTheListAndExplainsReasonsOneToThree) {
    const CloseCase& c = GetParam();
    connectDirectly();
    nav->naviToMainLauncherView();
    advance(kTransitionDuration);
    nav->naviToTouchPadView();
    advance(kTransitionDuration);
    close(c.name);
    ASSERT_TRUE(waitFor([&] { return nav->viewControllers().size() == 1 && !nodeManager->connectedNode(); }));
    platform::foundation::RunLoop::main().drain();
    const std::string expected = c.key ? localized(c.key) : std::string();
    EXPECT_EQ(expected, noticeText(nav->view()));
    advance(screentest::kNoticeAlmostGone);
    EXPECT_EQ(expected, noticeText(nav->view()));
    advance(screentest::kNoticeGone);
    EXPECT_EQ(std::string(), noticeText(nav->view()));
    EXPECT_EQ(list, nav->topViewController());
    EXPECT_TRUE(list->isAppeared());
}

INSTANTIATE_TEST_SUITE_P(Reasons, CloseReasons,
                         ::testing::Values(CloseCase{"ByApp", nullptr}, CloseCase{"ByDisplay", "kv_nodelist_peer_action"},
                                           CloseCase{"TakenOver", "kv_nodelist_node_invasion"},
                                           CloseCase{"HeartbeatLost", "kv_nodelist_lost_connection"}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(NavigationEvents, WiFiLossIsAnnouncedAndAWorkingLinkIsNot) {
    reachability.reachable = true;
    center.post(platform::system::kReachabilityChangedNotification);
    platform::foundation::RunLoop::main().drain();
    EXPECT_EQ(std::string(), noticeText(nav->view()));

    reachability.reachable = false;
    center.post(platform::system::kReachabilityChangedNotification);
    platform::foundation::RunLoop::main().drain();
    EXPECT_EQ(localized("kv_global_no_connection"), noticeText(nav->view()));
    advance(screentest::kNoticeAlmostGone);
    EXPECT_EQ(localized("kv_global_no_connection"), noticeText(nav->view()));
    advance(screentest::kNoticeGone);
    EXPECT_EQ(std::string(), noticeText(nav->view()));

    // The photo screens' error notice: the text in the detail line, for as long.
    nav->showHudWithErrorMessage("The picture could not be read.");
    auto notice = platform::ui::Notice::noticeOn(*nav->view());
    ASSERT_TRUE(notice);
    EXPECT_EQ("The picture could not be read.", notice->detailText());
    EXPECT_EQ(platform::ui::NoticeMode::Text, notice->mode());
    advance(screentest::kNoticeAlmostGone);
    EXPECT_TRUE(notice->isShowing());
    advance(screentest::kNoticeGone);
    EXPECT_FALSE(notice->isShowing());
}

// The navigation controller's own notices show above the locked mask: on its view, under the mask, nobody
// would see them.
TEST_F(NavigationEvents, NavigationNoticesShowAboveTheLockedMask) {
    connectDirectly();
    nav->naviToMainLauncherView();
    advance(kTransitionDuration);
    reportLock(true);
    ASSERT_TRUE(maskShown());
    const auto maskIndex = [&] {
        const auto& views = window->subviews();
        return std::find(views.begin(), views.end(), nav->lockedMaskView()) - views.begin();
    };
    for (const auto& show : std::vector<std::function<void()>>{
             [&] {
                 reachability.reachable = false;
                 center.post(platform::system::kReachabilityChangedNotification);
                 platform::foundation::RunLoop::main().drain();
             },
             [&] { nav->showHudWithErrorMessage("The picture could not be read."); }}) {
        show();
        auto notice = platform::ui::Notice::noticeOn(*window);
        ASSERT_TRUE(notice);
        const auto& views = window->subviews();
        EXPECT_GT(std::find(views.begin(), views.end(), notice) - views.begin(), maskIndex());
        EXPECT_TRUE(window->hitTest(window->bounds().center(), nullptr)->isDescendantOf(notice.get()));
        advance(platform::ui::Notice::kFadeDuration);
        ASSERT_TRUE(window->render(2).writePNG(kvtest::renderPath("locked-mask-notice")));
        advance(screentest::kNoticeAlmostGone + screentest::kNoticeGone);
        EXPECT_EQ(nullptr, platform::ui::Notice::noticeOn(*window));
    }
    EXPECT_TRUE(maskShown());
}

TEST_F(NavigationEvents, NothingIsObservedWhileAFullScreenModalCoversTheStack) {
    connectDirectly();
    nav->naviToMainLauncherView();
    advance(kTransitionDuration);
    nav->presentViewController(std::make_shared<standin::Screen>("cover"), false);

    std::atomic<int> posted{0};
    auto observer = center.addObserver(KVNodeManagerRemoteNodeStateDidChangeNotification,
                                       [&](const platform::foundation::Notification&) { ++posted; });
    ASSERT_TRUE(link->sendLocked(true));
    ASSERT_TRUE(waitFor([&] { return posted == 1; }));
    platform::foundation::RunLoop::main().drain();
    EXPECT_FALSE(nav->isMaskLocked());

    nav->dismissViewController(false);
    reportLock(true);
    EXPECT_TRUE(maskShown());
}

}  // namespace
