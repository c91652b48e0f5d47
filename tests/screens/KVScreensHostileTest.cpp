#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "platform/foundation/Dispatch.h"
#include "screens/connect/KVNodeListCell.h"

using platform::ui::kTransitionDuration;
using namespace std::chrono_literals;

namespace {

// 1 KiB of a display name in mixed scripts, with bytes that are not UTF-8 in it.
std::string hostileName(int i) {
    static const std::string pieces[] = {"显示器 教室", " شاشة العرض ", " 🖥️📺✨ ", "\xff\xfe\xc3(", " Écran-", "ディスプレイ"};
    std::string name = std::to_string(i) + " ";
    for (size_t k = static_cast<size_t>(i); name.size() < 1024; ++k) name += pieces[k % std::size(pieces)];
    return name;
}

// Opened once, from any thread; a wait on it is bounded, so that a failing test cannot hold a thread for good.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Holds the thread of the first heartbeat (a connect's, right after it made the display the connected
// one) until the gate opens.
class HeldFirstHeartbeat : public KVHeartbeatDelegate {
public:
    explicit HeldFirstHeartbeat(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void didGetCurrentHeartbeatTimeInterval(double /*seconds*/) override {
        if (!held_.exchange(true)) gate_->wait();
    }

private:
    std::shared_ptr<Gate> gate_;
    std::atomic<bool> held_{false};
};

class HeavyAndHostile : public screentest::AppScreensTest {
protected:
    bool maskShown() const {
        const auto& mask = nav->lockedMaskView();
        return mask && mask->superview() == window;
    }
    // Runs `send` on the display's thread the first time the app's heartbeat reaches it: the moment a
    // connect has made the display the connected one, before the list has had its answer.
    void onFirstHeartbeat(std::function<void()> send) {
        auto fired = std::make_shared<std::atomic<bool>>(false);
        display.onBytes([fired, send](kvtest::FakeDisplay&, const kvtest::FakeDisplay::Message& message) {
            if (kvtest::FakeDisplayLink::isHeartbeat(message) && !fired->exchange(true)) send();
        });
    }
    void tapTheDisplay() {
        ASSERT_TRUE(waitForRows(1));
        input->tap(rowCenter(0));
    }
};

class AThousandDisplays : public HeavyAndHostile {
protected:
    AThousandDisplays() { displayAnswersDiscovery = false; }
    // The list holds fewer displays by default; this test is about rendering and scrolling many.
    void configureLink(KVLinkConfig& linkConfig) override { linkConfig.maxDisplays = 1000; }
};

TEST_F(AThousandDisplays, WithLongMixedScriptNamesRenderAndScroll) {
    list->tableView()->layoutIfNeeded();
    // As the transport queues deliver them: from another thread, each telling the list.
    std::atomic<bool> added{false};
    platform::foundation::globalQueue().async([&] {
        for (int i = 0; i < 1000; ++i) {
            auto node = std::make_shared<KVNode>(hostileName(i), "UID-" + std::to_string(i), "10.0.0." + std::to_string(i % 250 + 1));
            node->setNeedPassword(i % 3 - 1);
            nodeManager->updateNode(node);
        }
        added = true;
    });
    ASSERT_TRUE(waitFor([&] { return added && list->rows().size() == 1000; }, 60s));
    const auto image = window->render();
    EXPECT_EQ(1024, image.width());

    // Every visible row shows the record the snapshot holds for it, at the top and after scrolling.
    const auto& table = list->tableView();
    auto checkVisibleRows = [&] {
        table->layoutIfNeeded();
        const auto rows = table->indexPathsForVisibleRows();
        ASSERT_FALSE(rows.empty());
        for (const auto& ip : rows) {
            auto cell = std::dynamic_pointer_cast<KVNodeListCell>(table->cellForRow(ip));
            ASSERT_TRUE(cell);
            const auto& node = list->rows()[static_cast<size_t>(ip.row)];
            EXPECT_EQ(node->name(), cell->nameLabel()->text());
            EXPECT_EQ(node->needPassword() == 0, cell->encryptedImageView()->isHidden());
        }
    };
    checkVisibleRows();
    input->drag({300, 700}, {300, 150}, 10, 0.2);
    advance(3);
    EXPECT_GT(table->contentOffset().y, 0);
    checkVisibleRows();
    table->setContentOffset(table->maximumOffset());
    checkVisibleRows();
    EXPECT_EQ(999, table->indexPathsForVisibleRows().back().row);
    EXPECT_FALSE(window->render().isEmpty());

    // A tap on a row that the list emptied meanwhile starts nothing.
    nodeManager->cleanServerList();
    input->tap({300, 400});
    EXPECT_FALSE(list->isConnecting());
    EXPECT_EQ(0u, connectRequests());
}

TEST_F(HeavyAndHostile, ALockInTheMiddleOfAConnectEndsWithTheMaskOverTheLauncher) {
    link->setLocked(true);  // what the lock-state request after the connect will say
    onFirstHeartbeat([this] { link->sendLocked(true); });
    tapTheDisplay();
    ASSERT_TRUE(waitFor([&] { return top<standin::Launcher>() && maskShown(); }));
    advance(kTransitionDuration);
    EXPECT_TRUE(nav->isMaskLocked());
    EXPECT_TRUE(maskShown());
    EXPECT_EQ(nav->view().get(), window->subviews().front().get());
    ASSERT_TRUE(nodeManager->connectedNode());
}

TEST_F(HeavyAndHostile, ACloseInTheMiddleOfAConnectEndsOnTheListWithItsNotice) {
    onFirstHeartbeat([this] { link->sendClose(0); });
    tapTheDisplay();
    ASSERT_TRUE(waitFor([&] { return noticeText(nav->view()) == localized("kv_nodelist_peer_action"); }));
    // Whichever came first, the launcher is not left showing a display that is gone. The close ends on
    // the thread that announced it, after the list has come back.
    ASSERT_TRUE(waitFor([&] { return !list->isConnecting() && !nodeManager->connectedNode(); }));
    platform::foundation::RunLoop::main().drain();
    advance(kTransitionDuration);
    EXPECT_EQ(list, nav->topViewController());
    EXPECT_EQ(1u, nav->viewControllers().size());
    EXPECT_TRUE(list->isAppeared());
}

// The connect's result came while the display's close was being announced (the list already back, the
// display not yet cleared) and opened the launcher of the display being closed.
TEST_F(HeavyAndHostile, AConnectResultThatComesWhileTheCloseIsAnnouncedOpensNoLauncher) {
    // The connect goes on after its first heartbeat only once the close is announced, and the close ends
    // only when the test has seen the result taken in.
    auto announced = std::make_shared<Gate>();
    auto closeMayEnd = std::make_shared<Gate>();
    auto heartbeat = std::make_shared<HeldFirstHeartbeat>(announced);
    nodeManager->setHeartbeatDelegate(heartbeat);
    auto holdClose = center.addObserver(KVNodeManagerConnectionDidCloseNotification,
                                        [announced, closeMayEnd](const platform::foundation::Notification&) {
                                            announced->open();
                                            closeMayEnd->wait();
                                        });
    onFirstHeartbeat([this] { link->sendClose(0); });
    tapTheDisplay();
    ASSERT_TRUE(waitFor([&] {
        return noticeText(nav->view()) == localized("kv_nodelist_peer_action") && !list->isConnecting();
    }));
    platform::foundation::RunLoop::main().drain();
    EXPECT_EQ(1u, nav->viewControllers().size());
    closeMayEnd->open();
    ASSERT_TRUE(waitFor([&] { return !nodeManager->connectedNode(); }));
    platform::foundation::RunLoop::main().drain();
    advance(kTransitionDuration);
    EXPECT_EQ(list, nav->topViewController());
    EXPECT_EQ(1u, nav->viewControllers().size());
    EXPECT_TRUE(list->isAppeared());
}

TEST_F(HeavyAndHostile, AHeartbeatLossDuringAPushEndsOnTheList) {
    connectDirectly();
    nav->naviToMainLauncherView();
    ASSERT_TRUE(nav->isTransitioning());
    advance(kTransitionDuration / 3);
    platform::foundation::globalQueue().async([manager = nodeManager] {
        manager->postConnectionCloseMessage(KVConnectionCloseReasonHeartbeatLost);
    });
    ASSERT_TRUE(waitFor([&] { return nav->viewControllers().size() == 1; }));
    advance(kTransitionDuration);
    EXPECT_FALSE(nav->isTransitioning());
    EXPECT_EQ(list, nav->topViewController());
    EXPECT_TRUE(list->isAppeared());
    EXPECT_EQ(1u, nav->view()->subviews().size() - (noticeText(nav->view()).empty() ? 0 : 1));
    EXPECT_EQ(localized("kv_nodelist_lost_connection"), noticeText(nav->view()));
}

TEST_F(HeavyAndHostile, ALockDuringAPushCoversTheArrivingScreenAndStaysOnTop) {
    connectDirectly();
    nav->naviToMirroringViewInAnnotationMode(false);
    ASSERT_TRUE(nav->isTransitioning());
    ASSERT_TRUE(link->sendLocked(true));
    ASSERT_TRUE(waitFor([&] { return maskShown(); }));
    advance(kTransitionDuration);
    nav->naviToTouchPadView();
    advance(kTransitionDuration);
    EXPECT_TRUE(maskShown());
    EXPECT_EQ(window->subviews()[1], nav->lockedMaskView());
    EXPECT_EQ(std::vector<std::string>{"remove keeping items"}, menuCalls);
    ASSERT_TRUE(link->sendLocked(false));
    ASSERT_TRUE(waitFor([&] { return !maskShown(); }));
    EXPECT_EQ((std::vector<std::string>{"remove keeping items", "show"}), menuCalls);
}

}  // namespace
