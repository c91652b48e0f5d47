#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "link/KVLinkConfig.h"
#include "link/KVNodeManager.h"
#include "link/KVProtocolHandler.h"
#include "link/KVTransportService.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Reachability.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notice.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TouchInjector.h"
#include "platform/ui/UIClock.h"
#include "platform/ui/Window.h"
#include "screens/KVMainStoryboard.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/connect/KVLoginViewController.h"
#include "screens/connect/KVNodeListViewController.h"
#include "screens/navigation/KVNavigationController.h"
#include "StandInScreens.h"
#include "support/FakeDisplay.h"
#include "support/FakeDisplayLink.h"
#include "support/SessionTestSupport.h"
#include "support/TempHome.h"

namespace screentest {

using namespace std::chrono_literals;

// A notice of 1.5 s: still up a little before its time, gone once its time and its fade are over.
inline constexpr double kNoticeAlmostGone = 1.4;
inline constexpr double kNoticeGone = 0.5;

// A Wi-Fi link whose reachability the test sets.
class FakeReachability : public platform::system::Reachability {
public:
    FakeReachability() : Reachability([] { return std::vector<platform::system::InterfaceAddress>{}; }) {}
    bool start() override { return true; }
    void stop() override {}
    bool isRunning() const override { return true; }
    bool isReachableViaWiFi() const override { return reachable; }
    std::atomic<bool> reachable{true};
};

// The app's screens on a key window of 1024 × 768 points (manual UI clock), over the app's link on
// loopback with a fake display beside it: the real storyboard on a board of the test's own, a string
// table, analytics and defaults in a fresh home, and the control menu's calls written down.
class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::UIClock::useManualClock();
        platform::ui::Application::shared().resetForTesting();
        configureScreen();
        ASSERT_TRUE(display.start());
        startLink();
        env.reachability = &reachability;
        env.analytics = &analytics;
        env.bundle = &platform::foundation::Bundle::main();
        env.center = &center;
        env.defaults = &defaults;
        if (recordMenuCalls) {
            env.removeControlMenuKeepingItems = [this] { menuCalls.push_back("remove keeping items"); };
            env.showControlMenu = [this] { menuCalls.push_back("show"); };
        }
        env.decodeQRCode = [this](const std::string& code) { return decodeQRCode(code); };
        window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
        input = std::make_unique<platform::ui::TouchInjector>(window);
    }

    void TearDown() override {
        // Animations under way hold the screens they move until they end.
        advance(5);
        window.reset();
        stopLink();
        display.stop();
        platform::foundation::RunLoop::main().drain();
    }

    // The device the screens are laid out for: a tablet of 1024 × 768 points unless a suite says.
    virtual void configureScreen() { platform::ui::Application::shared().setScreen({1024, 768}, 1.0); }

    // A suite that tests one of the link's time-outs shortens it here.
    virtual void configureLink(KVLinkConfig& linkConfig) { (void)linkConfig; }

    // The app's link; the node manager is in env.
    void startLink() {
        stopLink();
        config = sessiontest::loopbackLinkConfig(display);
        config.discoveryInterval = 0.05s;
        configureLink(config);
        transport = KVTransportService::create(config);
        handler = std::make_shared<KVProtocolHandler>(transport, center);
        transport->setDelegate(handler);
        ASSERT_TRUE(transport->start());
        auto nodeEnv = sessiontest::testNodeEnvironment(center);
        nodeEnv.keychainPath = (home.path() / "keychain.plist").string();
        nodeManager = KVNodeManager::create(handler, config, nodeEnv);
        env.nodeManager = nodeManager;
        link = std::make_unique<kvtest::FakeDisplayLink>(
            display, kvtest::AppEndpoint{"127.0.0.1", transport->boundUdpPort(), transport->boundTcpPort()});
    }

    void stopLink() {
        if (!transport) return;
        link.reset();
        transport->stop();
        transport->waitUntilIdle();
        nodeManager->setConnectedNode(nullptr);
        for (unsigned category : {0u, 1u}) handler->unregisterActionHandlerForCategory(category);
        transport.reset();
    }

    // Declares the app's storyboard on the test's board.
    void registerStoryboard() { registerMainStoryboard(env, board); }

    // Runs the main run loop until the predicate holds (real time; the UI clock stays put). The default
    // time-out is no test's subject: it is generous for a machine running the whole suite at once.
    bool waitFor(const std::function<bool()>& predicate, platform::foundation::Seconds timeout = 30s) {
        return platform::foundation::RunLoop::main().runUntil(predicate, timeout);
    }
    // Moves the UI clock: animations, notices and delays run to that point.
    void advance(double seconds) { platform::ui::UIClock::advance(seconds); }

    // The text of the topmost notice on a view: its main line, else its detail line; empty when none.
    static std::string noticeText(const platform::ui::ViewPtr& view) {
        auto notice = view ? platform::ui::Notice::noticeOn(*view) : nullptr;
        if (!notice) return {};
        return notice->text().empty() ? notice->detailText() : notice->text();
    }
    std::string localized(const std::string& key) const { return env.localized(key); }

    // The analytics records written so far, as the events' names (pages as "begin X" / "end X").
    std::vector<std::string> analyticsRecords() const {
        std::vector<std::string> out;
        std::ifstream file(home.path() / "analytics.jsonl");
        for (std::string line; std::getline(file, line);) {
            auto record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_object()) continue;
            const std::string type = record.value("type", "");
            for (const char* key : {"event", "page", "id", "name"}) {
                if (record.contains(key) && record[key].is_string()) {
                    out.push_back((type.empty() ? "" : type + " ") + record[key].get<std::string>());
                    break;
                }
            }
        }
        return out;
    }

    std::function<nlohmann::json(const std::string&)> decodeQRCode = [](const std::string&) { return nlohmann::json(); };

    kvtest::TempHome home;
    kvtest::FakeDisplay display;
    platform::foundation::NotificationCenter center;
    KVLinkConfig config;
    std::shared_ptr<KVTransportService> transport;
    std::shared_ptr<KVProtocolHandler> handler;
    std::shared_ptr<KVNodeManager> nodeManager;
    std::unique_ptr<kvtest::FakeDisplayLink> link;
    FakeReachability reachability;
    platform::analytics::UsageAnalytics analytics{home.path() / "analytics.jsonl"};
    platform::foundation::UserDefaults defaults{home.path() / "defaults.plist"};
    platform::ui::Storyboard board{"Main"};
    KVScreenEnvironment env;
    // Off: the screens reach the app's one control menu.
    bool recordMenuCalls = true;
    std::vector<std::string> menuCalls;
    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::TouchInjector> input;
};

// The app as it starts: the navigation controller with the real display list at its root on the key
// window, and stand-ins for the launcher, the remote desktop, the touch pad, the settings and the photos.
class AppScreensTest : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        registerStoryboard();
        standin::registerAll(board);
        nav = std::dynamic_pointer_cast<KVNavigationController>(board.instantiateInitial());
        ASSERT_TRUE(nav);
        list = std::dynamic_pointer_cast<KVNodeListViewController>(nav->viewControllers().front());
        ASSERT_TRUE(list);
        // The list closes the connection as it appears, in the background: a display connected
        // beforehand shows when that is done, so that no test connects in time to be closed by it.
        link->setAnswersDiscovery(displayAnswersDiscovery);
        connectDirectly();
        std::atomic<bool> closed{false};
        auto observer = center.addObserver(KVNodeManagerConnectionDidCloseNotification,
                                           [&](const platform::foundation::Notification&) { closed = true; });
        window->setRootViewController(nav);
        // Posted before the node is cleared: both are waited for.
        ASSERT_TRUE(waitFor([&] { return closed.load() && !nodeManager->connectedNode(); }));
        // What that connection sent the display (its first heartbeat, the goodbye) has reached it: late,
        // a test's responder would take it for the test's own, or a test would count it as its own.
        ASSERT_EQ(1u, link->waitForHeartbeats(1).size());
        ASSERT_EQ(1u, link->waitForRequests(3, 1).size());
        platform::foundation::RunLoop::main().drain();
    }
    void TearDown() override {
        nav.reset();
        list.reset();
        ScreensTest::TearDown();
    }

    // The middle of a row of the list, in the window.
    platform::graphics::Point rowCenter(long row) const {
        const auto& table = list->tableView();
        const auto rect = table->convertRectTo(table->rectForRow({0, row}), nullptr);
        return {rect.midX(), rect.midY()};
    }
    // The middle of a view, in the window.
    static platform::graphics::Point centerOf(const platform::ui::ViewPtr& view) {
        const auto rect = view->convertRectTo(view->bounds(), nullptr);
        return {rect.midX(), rect.midY()};
    }
    bool waitForRows(size_t count) {
        return waitFor([&] { return list->rows().size() == count; });
    }
    // The display as the connected node, as if a connect had succeeded.
    std::shared_ptr<KVNode> connectDirectly() {
        auto node = std::make_shared<KVNode>(link->identity().name, link->identity().uid, display.bindAddress());
        nodeManager->setConnectedNode(node);
        return node;
    }
    std::shared_ptr<KVLoginViewController> login() const {
        return std::dynamic_pointer_cast<KVLoginViewController>(nav->presentedViewController());
    }
    template <class T>
    std::shared_ptr<T> top() const {
        return std::dynamic_pointer_cast<T>(nav->topViewController());
    }
    // The connect requests the display has received.
    size_t connectRequests() const { return link->requests(1).size(); }

    // Off: the fake display stays out of the list (a suite fills it with displays of its own).
    bool displayAnswersDiscovery = true;
    std::shared_ptr<KVNavigationController> nav;
    std::shared_ptr<KVNodeListViewController> list;
};

}  // namespace screentest
