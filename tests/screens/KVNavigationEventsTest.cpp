#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Responder.h"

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

TEST_F(NavigationEvents, EveryCloseReturnsToTheListAndExplainsReasonsOneToThree) {
    struct Case {
        const char* what;
        std::function<void()> close;
        const char* key;  // null: no notice
    };
    const std::vector<Case> cases = {
        {"closed by the app", [&] { nodeManager->closeConnection(); }, nullptr},
        {"closed by the display", [&] { ASSERT_TRUE(link->sendClose(0)); }, "kv_nodelist_peer_action"},
        {"taken over", [&] { ASSERT_TRUE(link->sendClose(1)); }, "kv_nodelist_node_invasion"},
        {"heartbeat lost (posted off the main thread)",
         [&] {
             platform::foundation::globalQueue().async([manager = nodeManager] {
                 manager->postConnectionCloseMessage(KVConnectionCloseReasonHeartbeatLost);
             });
         },
         "kv_nodelist_lost_connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connectDirectly();
        nav->naviToMainLauncherView();
        advance(kTransitionDuration);
        nav->naviToTouchPadView();
        advance(kTransitionDuration);
        c.close();
        ASSERT_TRUE(waitFor([&] { return nav->viewControllers().size() == 1; }));
        platform::foundation::RunLoop::main().drain();
        EXPECT_EQ(nullptr, nodeManager->connectedNode());
        EXPECT_EQ(c.key ? localized(c.key) : std::string(), noticeText(nav->view()));
        advance(screentest::kNoticeAlmostGone);
        EXPECT_EQ(c.key ? localized(c.key) : std::string(), noticeText(nav->view()));
        advance(screentest::kNoticeGone);
        EXPECT_EQ(std::string(), noticeText(nav->view()));
        EXPECT_EQ(list, nav->topViewController());
    }
}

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
