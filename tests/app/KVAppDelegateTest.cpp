/*
 * Exercises the app delegate's life cycle against a real transport, protocol handler and node
 * manager bound to system-chosen ports, with a fake Wi-Fi source and a fake reachability notifier.
 * Each observable step is logged as an event tagged with whether the transport was listening at
 * that moment, so the tests can check the order of start, stop and network-name queries. The tests
 * drive Application through launch, activation, resignation and background. They check remembered
 * network names and reachability announcements, a retry after a failed bind, the lock-state
 * request sent to a loopback display, and the window the launch shows.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/KVAppDelegate.h"
#include "link/KVLinkConfig.h"
#include "link/KVNode.h"
#include "link/KVNodeManager.h"
#include "link/KVProtocolHandler.h"
#include "link/KVTransportService.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/Application.h"
#include "platform/ui/Application.h"
#include "screens/connect/KVNodeListViewController.h"
#include "screens/navigation/KVNavigationController.h"
#include "support/TempHome.h"

namespace {

using platform::system::Application;
using Events = std::vector<std::string>;

// The Wi-Fi radios as a test sets them: interfaces in order, each with its network information.
class FakeWifi : public platform::system::WifiNetworkSource {
public:
    // Interfaces are kept in the order they are reported. An absent information value stands for
    // an interface that cannot be asked.
    std::vector<std::pair<std::string, std::optional<NetworkInfo>>> interfaces;
    // Run on every supportedInterfaces query; the fixture uses it to log "network name asked".
    std::function<void()> onAsk;

    // One interface joined to `ssid`, or none at all when there is no name.
    void joinNetwork(const std::optional<std::string>& ssid) {
        // Clearing first means an absent name leaves no interfaces at all.
        interfaces.clear();
        if (ssid) interfaces.push_back({"wlan0", NetworkInfo{{"SSID", *ssid}}});
    }

    std::vector<std::string> supportedInterfaces() override {
        if (onAsk) onAsk();
        std::vector<std::string> names;
        for (const auto& [name, info] : interfaces) names.push_back(name);
        return names;
    }
    // Returns the information of the first entry with this name, or nothing for an unknown name.
    std::optional<NetworkInfo> currentNetworkInfo(const std::string& name) override {
        for (const auto& [candidate, info] : interfaces) {
            if (candidate == name) return info;
        }
        return std::nullopt;
    }
};

// A notifier that only writes down when it is started and stopped.
class FakeReachability : public platform::system::Reachability {
public:
    // The base is given an address source that always returns no addresses, so only start and
    // stop, logged through note_, have any effect.
    explicit FakeReachability(std::function<void(const std::string&)> note)
        : Reachability([] { return std::vector<platform::system::InterfaceAddress>{}; }), note_(std::move(note)) {}
    bool start() override {
        running_ = true;
        note_("reachability start");
        return true;
    }
    void stop() override {
        running_ = false;
        note_("reachability stop");
    }
    bool isRunning() const override { return running_; }
    // Always reports Wi-Fi as reachable, so only the network name decides whether a change is
    // announced.
    bool isReachableViaWiFi() const override { return true; }

private:
    std::function<void(const std::string&)> note_;
    bool running_ = false;
};

class KVAppDelegateTest : public kvtest::TempHomeTest {
protected:
    void SetUp() override {
        // With port 0 the transport's bound UDP port is nonzero exactly while it listens, which is
        // what note tests.
        config_.udpPort = 0;  // the system picks free ports, so suites run side by side
        config_.tcpPort = 0;
        config_.broadcastAddress = "127.0.0.1";  // the display list discovers as soon as it shows
        build();
    }

    void TearDown() override { tearDownLink(); }

    // Returns at once when nothing has been built yet, as on the first call from build.
    void tearDownLink() {
        if (!nodeManager_) return;
        nodeManager_->setConnectedNode(nullptr);
        transport_->stop();
        transport_->waitUntilIdle();
        // The handler holds its registered node manager, which holds the handler.
        handler_->unregisterActionHandlerForCategory(0);
        handler_->unregisterActionHandlerForCategory(1);
    }

    // Builds the link and the delegate with the configuration of the moment.
    void build() {
        // build runs again after a test changes config_, so the previous link is taken down before
        // the new one is made.
        tearDownLink();
        transport_ = KVTransportService::create(config_);
        handler_ = std::make_shared<KVProtocolHandler>(transport_, center_);
        KVNodeManager::Environment nodeEnvironment;
        nodeEnvironment.center = &center_;
        nodeEnvironment.uid = "PHONE-UID";
        nodeEnvironment.deviceName = [] { return std::string("phone"); };
        nodeEnvironment.recordEvent = [](const std::string&) {};
        // The keychain file lives in the test's own home folder, so each test starts without
        // stored pairings from another.
        nodeEnvironment.keychainPath = (homeFolder() / "keychain.plist").string();
        nodeManager_ = KVNodeManager::create(handler_, config_, nodeEnvironment);

        const auto resources = homeFolder() / "resources";
        std::filesystem::create_directories(resources);
        // The bundle reads this Info.plist; the launch test expects its short version string,
        // 2.5.1, to reach analytics.
        std::ofstream(resources / "Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleShortVersionString</key><string>2.5.1</string>
<key>KVAnalyticsAppKey</key><string>test-app-key-123</string>
</dict></plist>
)";
        bundle_ = std::make_unique<platform::foundation::Bundle>(resources);
        analytics_ = std::make_unique<platform::analytics::UsageAnalytics>(homeFolder() / "analytics.jsonl");
        reachability_ = std::make_unique<FakeReachability>([this](const std::string& what) { note(what); });
        wifi_.onAsk = [this] { note("network name asked"); };
        // Each reachability-change post must carry no sender and no user info; it is logged so
        // reachabilityPosts can count it.
        observer_ = center_.addObserver(platform::system::kReachabilityChangedNotification,
                                        [this](const platform::foundation::Notification& n) {
                                            EXPECT_EQ(nullptr, n.sender);
                                            EXPECT_TRUE(n.userInfo.is_null());
                                            note("reachability changed");
                                        });

        KVAppDelegate::Environment environment;
        environment.protocolHandler = [this]() -> KVProtocolHandler& { return *handler_; };
        environment.nodeManager = [this]() -> KVNodeManager& { return *nodeManager_; };
        // Records whether the handler is already the transport's delegate when the transfer engine
        // is made; the launch test expects "yes".
        environment.createTransferEngine = [this] {
            note(std::string("transfer engine, link joined: ") +
                 (transport_->delegate() == handler_ ? "yes" : "no"));
        };
        environment.reachability = reachability_.get();
        environment.wifiNetworkSource = &wifi_;
        environment.analytics = analytics_.get();
        environment.bundle = bundle_.get();
        environment.center = &center_;
        delegate_ = std::make_shared<KVAppDelegate>(environment);
        application_ = std::make_unique<Application>(center_);
        application_->setDelegate(delegate_);
    }

    // Each event carries whether the transport was listening at that moment.
    void note(const std::string& what) {
        // A nonzero bound UDP port counts as listening; the tag lets the tests see whether a step
        // ran before or after the transport bound.
        events_.push_back(what + (transport_->boundUdpPort() != 0 ? " [listening]" : ""));
    }
    // Returns the events gathered so far and empties the log, so each check sees only what
    // followed the previous one.
    Events takeEvents() { return std::exchange(events_, {}); }
    size_t reachabilityPosts() const {
        return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [](const std::string& e) {
            // A prefix match, so the post counts whether or not it carries the " [listening]" tag.
            return e.rfind("reachability changed", 0) == 0;
        }));
    }

    KVLinkConfig config_;
    platform::foundation::NotificationCenter center_;
    std::shared_ptr<KVTransportService> transport_;
    std::shared_ptr<KVProtocolHandler> handler_;
    std::shared_ptr<KVNodeManager> nodeManager_;
    std::unique_ptr<platform::foundation::Bundle> bundle_;
    std::unique_ptr<platform::analytics::UsageAnalytics> analytics_;
    std::unique_ptr<FakeReachability> reachability_;
    FakeWifi wifi_;
    platform::foundation::ObserverToken observer_;
    std::shared_ptr<KVAppDelegate> delegate_;
    std::unique_ptr<Application> application_;
    Events events_;
};

TEST_F(KVAppDelegateTest, LifeCycleSwitchesListeningAndTheNotifierInOrder) {
    wifi_.joinNetwork("ClassRoom");

    // Launch alone makes the transfer engine, after the handler has joined the transport, and
    // starts analytics.
    ASSERT_TRUE(application_->launch());
    EXPECT_EQ(Events{"transfer engine, link joined: yes"}, takeEvents());
    EXPECT_EQ(handler_, transport_->delegate());
    EXPECT_TRUE(analytics_->isStarted());
    EXPECT_EQ("2.5.1", analytics_->appVersion());

    // Notifier first, then the transport; the first activation always announces a change.
    ASSERT_TRUE(application_->becomeActive());
    // The notifier's start has no tag, so it comes before the transport binds; the network name is
    // read after binding, and the change post comes last.
    EXPECT_EQ((Events{"reachability start", "network name asked [listening]", "reachability changed [listening]"}),
              takeEvents());
    EXPECT_NE(0, transport_->boundUdpPort());
    EXPECT_NE(0, transport_->boundTcpPort());
    // Nothing is remembered while active; the name is stored when the app resigns.
    EXPECT_FALSE(delegate_->joinedSSID().has_value());

    // Transport stopped, then the notifier, then the name remembered.
    ASSERT_TRUE(application_->resignActive());
    // The stop carries no tag, so the transport was already unbound when the notifier stopped; the
    // name query that follows is where the network is remembered.
    EXPECT_EQ((Events{"reachability stop", "network name asked"}), takeEvents());
    // Stored lower-cased: "ClassRoom" is remembered as "classroom".
    EXPECT_EQ(std::optional<std::string>("classroom"), delegate_->joinedSSID());
    EXPECT_EQ(0, transport_->boundUdpPort());
    EXPECT_EQ(0, transport_->boundTcpPort());

    // The background and the way back touch neither (nothing is connected, so nothing is sent).
    ASSERT_TRUE(application_->enterBackground());
    ASSERT_TRUE(application_->enterForeground());
    EXPECT_EQ(Events{}, takeEvents());

    // Same network: listening again, nothing announced.
    ASSERT_TRUE(application_->becomeActive());
    // The name matches the remembered one, so no change is posted.
    EXPECT_EQ((Events{"reachability start", "network name asked [listening]"}), takeEvents());
    EXPECT_NE(0, transport_->boundUdpPort());
}

TEST_F(KVAppDelegateTest, NetworkNameChangesWhileInactiveAreAnnounced) {
    struct Case {
        const char* what;
        std::optional<std::string> atResignation;
        std::optional<std::string> atActivation;
        bool announced;
    };
    // Names are compared without regard to case, beyond ASCII too. A missing name at either
    // moment, or at both, always counts as a change.
    const Case cases[] = {
        {"same network", "ClassRoom", "ClassRoom", false},
        {"case differs", "classroom", "ClassRoom", false},
        {"case differs beyond ASCII", "CAFÉ-Ünterricht", "café-ünterricht", false},
        {"another network", "ClassRoom", "Library", true},
        {"Wi-Fi came on", std::nullopt, "ClassRoom", true},
        {"Wi-Fi went off", "ClassRoom", std::nullopt, true},
        {"Wi-Fi off both times", std::nullopt, std::nullopt, true},
    };
    application_->launch();
    wifi_.joinNetwork("Start");
    application_->becomeActive();
    // The first activation posts a change because no name has been remembered yet.
    ASSERT_EQ(1u, reachabilityPosts());  // the first activation, with no name remembered
    for (const auto& c : cases) {
        wifi_.joinNetwork(c.atResignation);
        application_->resignActive();
        wifi_.joinNetwork(c.atActivation);
        // The log is emptied just before activating, so reachabilityPosts counts only this
        // activation's post.
        takeEvents();
        application_->becomeActive();
        EXPECT_EQ(c.announced ? 1u : 0u, reachabilityPosts()) << c.what;
    }
}

TEST_F(KVAppDelegateTest, NetworkNameComesFromTheFirstInterfaceWithInformation) {
    using Info = platform::system::WifiNetworkSource::NetworkInfo;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::optional<Info>>> interfaces;
        std::optional<std::string> ssid;
    };
    // The first interface that has information decides, even when that information has no SSID
    // key. An empty name stays an empty string rather than becoming none. Bytes that are not UTF-8
    // are kept while the ASCII letters are lower-cased.
    const Case cases[] = {
        {"no interfaces", {}, std::nullopt},
        {"interface that cannot be asked", {{"wlan0", std::nullopt}}, std::nullopt},
        {"not joined", {{"wlan0", Info{}}}, std::nullopt},
        {"first without information is passed over",
         {{"wlan0", std::nullopt}, {"wlan1", Info{}}, {"wlan2", Info{{"SSID", "Lab 3"}}}},
         "lab 3"},
        {"the first with information is taken even without a name",
         {{"wlan0", Info{{"BSSID", "00:11:22:33:44:55"}}}, {"wlan1", Info{{"SSID", "Lab"}}}},
         std::nullopt},
        {"empty name", {{"wlan0", Info{{"SSID", ""}}}}, ""},
        {"bytes that are not UTF-8 are kept", {{"wlan0", Info{{"SSID", "AB\xff\xfe"}}}}, "ab\xff\xfe"},
    };
    for (const auto& c : cases) {
        // The interfaces are set directly and read through getDeviceSSID, with no life-cycle calls
        // in between.
        wifi_.interfaces = c.interfaces;
        EXPECT_EQ(c.ssid, delegate_->getDeviceSSID()) << c.what;
    }
}

TEST_F(KVAppDelegateTest, AFailedStartIsTriedAgainAtTheNextActivation) {
    // Someone else holds the UDP port.
    const int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(0, ::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    // The blocker was bound to port 0, so the system chose a free port, read back by getsockname.
    // Configuring the transport for that same port makes its UDP bind fail.
    config_.udpPort = ntohs(address.sin_port);
    // Rebuilt so the transport takes the blocked port from the new configuration.
    build();

    wifi_.joinNetwork("ClassRoom");
    application_->launch();
    application_->becomeActive();
    EXPECT_EQ(0, transport_->boundUdpPort());
    EXPECT_EQ(0, transport_->boundTcpPort());  // TCP is not started when UDP fails
    EXPECT_EQ(1u, reachabilityPosts());        // the app goes on all the same

    ::close(blocker);
    // Closing the blocker frees the port; a resignation followed by an activation tries the start
    // again.
    application_->resignActive();
    application_->becomeActive();
    // The retry binds to the configured port itself, not to a new one.
    EXPECT_EQ(config_.udpPort, transport_->boundUdpPort());
    EXPECT_NE(0, transport_->boundTcpPort());
}

// A display's TCP port on loopback that counts the frames it is sent.
class LoopbackDisplay {
public:
    LoopbackDisplay() {
        // The listening socket does not block, so accept4 returns an error once no connection is
        // waiting, which ends the read loop.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // Bound to port 0, so the port the system chose is read back for the test to configure.
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackDisplay() { ::close(fd_); }
    uint16_t port() const { return port_; }

    // The JSON of every frame on the connections made so far. The sender connects, writes and closes
    // before its call returns, so whatever was sent is already waiting here.
    std::vector<nlohmann::json> receivedMessages() {
        std::vector<nlohmann::json> messages;
        for (;;) {
            // Accepted connections block: their peer has closed, so reading ends.
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // No connection waiting: every connection made so far has been read.
            if (connection < 0) break;
            std::string bytes;
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(connection, buffer, sizeof buffer, 0)) > 0) bytes.append(buffer, static_cast<size_t>(n));
            ::close(connection);
            // Two-byte length counting itself, the envelope byte 1, then the JSON text.
            if (bytes.size() > 3 && bytes[2] == 1) messages.push_back(nlohmann::json::parse(bytes.substr(3), nullptr, false));
        }
        return messages;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(KVAppDelegateTest, ForegroundAsksTheConnectedDisplayForItsLockStateOnce) {
    LoopbackDisplay display;
    // The display's TCP port comes from the configuration, so the link is rebuilt after setting
    // it.
    config_.displayTcpPort = display.port();
    build();
    wifi_.joinNetwork("ClassRoom");
    application_->launch();
    application_->becomeActive();

    // Not connected: nothing is sent.
    application_->enterBackground();
    application_->becomeActive();
    EXPECT_TRUE(display.receivedMessages().empty());

    // Connecting a node at loopback makes the next foreground send its request to this listener.
    nodeManager_->setConnectedNode(std::make_shared<KVNode>("Panel", "DISPLAY-UID", "127.0.0.1"));
    application_->enterBackground();
    application_->becomeActive();
    const auto messages = display.receivedMessages();
    ASSERT_EQ(1u, messages.size());
    // One round of background and activation yields exactly one frame, and it is the lock-state
    // request.
    EXPECT_EQ((nlohmann::json{{"act", 1}, {"cmd", 5}}), messages[0]);
}

TEST_F(KVAppDelegateTest, LaunchShowsTheKeyWindowWithTheDisplayListUnderTheNavigationController) {
    // The shared UI application is reset so that windows or a screen from other tests do not carry
    // over; the screen is then set to 1024×768 at scale 1.
    platform::ui::Application::shared().resetForTesting();
    platform::ui::Application::shared().setScreen({1024, 768}, 1.0);
    ASSERT_TRUE(application_->launch());
    const auto& window = delegate_->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window, platform::ui::Application::shared().keyWindow());
    EXPECT_EQ(platform::ui::Application::shared().screenBounds(), window->bounds());
    auto nav = std::dynamic_pointer_cast<KVNavigationController>(window->rootViewController());
    ASSERT_TRUE(nav);
    ASSERT_EQ(1u, nav->viewControllers().size());
    auto list = std::dynamic_pointer_cast<KVNodeListViewController>(nav->viewControllers().front());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isAppeared());
    // The list controller is the node manager's delegate, so it receives this fixture's link
    // events.
    EXPECT_EQ(nodeManager_->delegate(), list);  // the list works with the delegate's link
    EXPECT_EQ(platform::ui::StatusBarStyle::LightContent, platform::ui::Application::shared().statusBarStyle());
}

TEST_F(KVAppDelegateTest, OnlyLandscapeOrientations) {
    EXPECT_EQ(0x18u, application_->supportedInterfaceOrientations());
}

}  // namespace
