// The node manager against the fake display on loopback: every exchange of categories 0 and 1 goes
// over real sockets, the app's on ports the system picks, the display's on its own.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "link/KVNodeManager.h"
#include "link/LinkTestSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/FakeDisplay.h"
#include "support/FakeDisplayLink.h"
#include "support/TempHome.h"

using namespace linktest;
using kvtest::FakeDisplay;
using kvtest::FakeDisplayLink;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::foundation::RunLoop;

namespace {

// Waits, running the main run loop, until the predicate holds.
bool eventually(const std::function<bool()>& predicate, std::chrono::duration<double> timeout = 5s) {
    return RunLoop::main().runUntil(predicate, timeout);
}

class Notifications {
public:
    Notifications(NotificationCenter& center, KVNodeManager*& manager) {
        for (const char* name : {KVNodeManagerConnectionDidEstablishNotification, KVNodeManagerConnectionDidCloseNotification,
                                 KVNodeManagerRemoteNodeStateDidChangeNotification}) {
            tokens_.push_back(center.addObserver(name, [this, &manager](const Notification& n) {
                auto connected = manager ? manager->connectedNode() : nullptr;
                std::lock_guard lock(mutex_);
                posts_.push_back(n.name + " " + n.userInfo.dump() + (connected ? " while " + connected->uid() : ""));
            }));
        }
    }
    std::vector<std::string> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        posts_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> posts_;
    std::vector<platform::foundation::ObserverToken> tokens_;
};

// Connections from one or more other hosts, kept open: whenever the app closes one, it is opened again
// (as a stranger would keep the listener's slots full). On a thread of its own until destroyed.
class StrangerConnections {
public:
    StrangerConnections(uint16_t port, size_t count, size_t hosts) : port_(port) {
        for (size_t i = 0; i < count; ++i) {
            hosts_.push_back("127.0.0." + std::to_string(2 + i % hosts));
            fds_.push_back(connectTcpFrom(hosts_.back().c_str(), port_));
        }
        thread_ = std::thread([this] { renew(); });
    }
    ~StrangerConnections() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    StrangerConnections(const StrangerConnections&) = delete;
    StrangerConnections& operator=(const StrangerConnections&) = delete;

private:
    // Every tenth of a second, the connections the app closed are opened again.
    void renew() {
        std::unique_lock lock(mutex_);
        while (!stopped_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
            std::vector<pollfd> entries;
            for (int fd : fds_) entries.push_back({fd, POLLIN, 0});
            poll(entries.data(), entries.size(), 0);
            for (size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] >= 0) {
                    if (entries[i].revents == 0) continue;
                    uint8_t byte;
                    const ssize_t n = recv(fds_[i], &byte, 1, MSG_DONTWAIT);
                    if (n > 0 || (n < 0 && errno == EAGAIN)) continue;
                    close(fds_[i]);
                }
                fds_[i] = connectTcpFrom(hosts_[i].c_str(), port_);
            }
        }
    }

    const uint16_t port_;
    std::vector<std::string> hosts_;
    std::vector<int> fds_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

// An online answer naming the display, as another host would send it.
Bytes onlineAnswerFor(const kvtest::FakeDisplayIdentity& identity) {
    return FakeDisplay::jsonEnvelope({{"act", 0}, {"cmd", 20}, {"name", identity.name}, {"uid", identity.uid}, {"ver", "1"}});
}

class NodeManagerDisplayTest : public kvtest::TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.start());
        config = loopbackConfig();
        config.displayUdpPort = display.udpPort();
        config.displayTcpPort = display.tcpPort();
        // The connect time-out stays generous: on a loaded machine a display's verify answer can take
        // longer than a short one. The tests of a connect that gets no answer shorten it
        // (restartWithConnectTimeout).
        config.nodeInfoTimeout = 500ms;
        config.qrCheckRoundTimeout = 200ms;
        config.discoveryInterval = 20ms;
        config.heartbeatPeriod = 50ms;
        // Generous: on a loaded machine a display's answer can take longer than a short loss time.
        // The tests of the loss shorten it (restartWithLossTime).
        config.heartbeatLossTime = 30s;
        startApp();
    }
    void TearDown() override {
        transport->stop();
        transport->waitUntilIdle();
        display.stop();
    }

    void startApp() {
        transport = KVTransportService::create(config);
        handler = std::make_shared<KVProtocolHandler>(transport, center);
        transport->setDelegate(handler);
        ASSERT_TRUE(transport->start());
        KVNodeManager::Environment env;
        env.deviceName = [] { return std::string("Test Phone"); };
        env.uid = "PHONE-UID";
        env.version = "3.1";
        env.setIdleTimerDisabled = [this](bool disabled) { idleTimerDisabled = disabled; };
        env.recordEvent = [](const std::string&) {};
        manager = KVNodeManager::create(handler, config, env);
        managerPointer = manager.get();
        app = {"127.0.0.1", transport->boundUdpPort(), transport->boundTcpPort()};
        link = std::make_unique<FakeDisplayLink>(display, app, identity);
    }

    // The app again, with the given heartbeat loss time.
    void restartWithLossTime(std::chrono::duration<double> lossTime) {
        config.heartbeatLossTime = lossTime;
        restartApp();
    }
    // The app again, with the given connect time-out.
    void restartWithConnectTimeout(std::chrono::duration<double> timeout) {
        config.connectTimeout = timeout;
        restartApp();
    }
    void restartApp() {
        transport->stop();
        transport->waitUntilIdle();
        startApp();
    }

    // A second display on another loopback address, on the same ports, so that the app's requests to
    // the display ports reach it too.
    std::unique_ptr<FakeDisplay> displayAt(const std::string& address) {
        FakeDisplay::Options options;
        options.bindAddress = address;
        options.udpPort = display.udpPort();
        options.tcpPort = display.tcpPort();
        auto other = std::make_unique<FakeDisplay>(options);
        EXPECT_TRUE(other->start());
        return other;
    }

    std::shared_ptr<KVNode> listedDisplay() {
        link->sendOnline();
        EXPECT_TRUE(eventually([&] { return manager->nodeWithUID(identity.uid) != nullptr; }));
        return manager->nodeWithUID(identity.uid);
    }

    int connect(const std::shared_ptr<KVNode>& node, std::optional<std::string> password = std::nullopt) {
        int result = 99;
        manager->connectToNode(node, password, [&](int r) { result = r; });
        return result;
    }

    kvtest::FakeDisplayIdentity identity{"Board", "BOARD-UID-ab12", "2.0", 1};
    FakeDisplay display;
    KVLinkConfig config;
    NotificationCenter center;
    KVNodeManager* managerPointer = nullptr;
    Notifications notifications{center, managerPointer};
    std::shared_ptr<KVTransportService> transport;
    std::shared_ptr<KVProtocolHandler> handler;
    std::shared_ptr<KVNodeManager> manager;
    kvtest::AppEndpoint app;
    std::unique_ptr<FakeDisplayLink> link;
    std::atomic<bool> idleTimerDisabled{false};
};

TEST_F(NodeManagerDisplayTest, DiscoveryFillsAndSortsTheList) {
    // Three displays; discovery reaches the first (the test's stand-in for the broadcast address), the
    // others announce themselves.
    auto alphaDisplay = displayAt("127.0.0.3");
    auto gammaDisplay = displayAt("127.0.0.4");
    FakeDisplayLink alpha(*alphaDisplay, app, {"Alpha", "A-UID", "1.0", 0});
    FakeDisplayLink gamma(*gammaDisplay, app, {"gamma", "C-UID", "1.0", std::nullopt});
    link->setIdentity({"beta", "B-UID", "1.0", 1});

    manager->requestServerListTimes(3);
    auto requests = link->waitForRequests(0, 3);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(*requests[0].json, (nlohmann::json{{"act", 1}, {"cmd", 0}, {"uid", "PHONE-UID"}, {"name", "Test Phone"},
                                                {"platform", 2}, {"ver", "3.1"}}));
    EXPECT_EQ(requests[0].transport, FakeDisplay::Transport::udp);
    alpha.sendOnline();
    gamma.sendOnline();

    ASSERT_TRUE(eventually([&] { return manager->nodeList().size() == 3; }));
    auto list = manager->nodeList();
    EXPECT_EQ(list[0]->name(), "Alpha");
    EXPECT_EQ(list[0]->address(), "127.0.0.3");
    EXPECT_EQ(list[1]->name(), "beta");
    EXPECT_EQ(list[1]->address(), "127.0.0.1");
    EXPECT_EQ(list[1]->needPassword(), 1);
    EXPECT_EQ(list[2]->name(), "gamma");
    EXPECT_EQ(list[2]->needPassword(), -1);
}

// The display's verdict on a connect, and what each one leaves behind.
TEST_F(NodeManagerDisplayTest, ConnectResults) {
    struct Case {
        const char* name;
        std::optional<int64_t> displayResult;
        int expected;
        bool connected;
    };
    const std::vector<Case> cases = {
        {"refused password", 0, 0, false},
        {"display locked", 2, 2, false},
        {"unrecognised error", 7, 7, false},
        {"no answer", std::nullopt, -1, false},
        {"an answer of -2 is no verdict", -2, -1, false},
        {"accepted", 1, 1, true},
    };
    restartWithConnectTimeout(1s);
    auto node = listedDisplay();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notifications.clear();
        link->setConnectResult(c.displayResult);
        const size_t before = link->requests(1).size();
        EXPECT_EQ(connect(node, "pw"), c.expected);
        EXPECT_EQ(node->verifyResult(), c.expected);
        auto requests = link->requests(1);
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().transport, FakeDisplay::Transport::tcp);
        EXPECT_EQ(*requests.back().json, (nlohmann::json{{"act", 1}, {"cmd", 1}, {"name", "Test Phone"},
                                                         {"uid", "PHONE-UID"}, {"password", "pw"}}));
        EXPECT_EQ(manager->connectedNode() != nullptr, c.connected);
        EXPECT_EQ(idleTimerDisabled.load(), c.connected);
        EXPECT_EQ(notifications.posts(),
                  c.connected ? std::vector<std::string>{"KVNodeManagerConnectionDidEstablish null while " + identity.uid}
                              : std::vector<std::string>{});
    }
    // Connected: the heartbeat goes to the display every period, starting at once.
    EXPECT_GE(link->waitForHeartbeats(3).size(), 3u);  // a fourth may be in by the time the wait returns
}

// Verify answers that do not belong to the connect are ignored: it ends with -1.
TEST_F(NodeManagerDisplayTest, ForeignVerifyAnswersAreIgnored) {
    restartWithConnectTimeout(1s);
    auto node = listedDisplay();
    link->setVerifyUid("SOMEONE-ELSE");
    EXPECT_EQ(connect(node), -1);
    EXPECT_EQ(manager->connectedNode(), nullptr);
    EXPECT_EQ(link->requests(1).back().json->at("password"), "");

    // The right uid from another address does not count either.
    auto impostorDisplay = displayAt("127.0.0.5");
    FakeDisplayLink impostor(*impostorDisplay, app, identity);
    link->setConnectResult(std::nullopt);
    link->setVerifyUid(std::nullopt);
    display.onJson(1, 1, [&](FakeDisplay&, const FakeDisplay::Message&) {
        impostor.sendJson({{"act", 1}, {"cmd", 22}, {"result", 1}, {"uid", identity.uid}}, FakeDisplay::Transport::udp);
    });
    EXPECT_EQ(connect(node), -1);
}

// A display that does not take the TCP connection: the send fails at once, the connect times out.
TEST_F(NodeManagerDisplayTest, RefusedConnectTimesOut) {
    restartWithConnectTimeout(1s);
    auto node = std::make_shared<KVNode>("Gone", "GONE", "127.0.0.1");
    display.stop();
    EXPECT_EQ(connect(node), -1);
    EXPECT_EQ(manager->connectedNode(), nullptr);
}

// A node-info answer while a connect waits must not end the connect.
TEST_F(NodeManagerDisplayTest, NodeInfoDoesNotEndAWaitingConnect) {
    FakeDisplay::Options options;
    options.bindAddress = "127.0.0.7";
    options.udpPort = config.displayUdpPort;
    options.tcpPort = config.displayTcpPort;
    FakeDisplay chatty(options);
    // Installed before the link's responders, so it runs first: the display's node info, then its verdict.
    chatty.onJson(1, 1, [&](FakeDisplay& d, const FakeDisplay::Message&) {
        d.sendUdp(FakeDisplay::jsonEnvelope({{"act", 1}, {"cmd", 24}, {"name", "Board"}, {"uid", identity.uid}, {"ver", "2"}}),
                  "127.0.0.1", app.udpPort);
    });
    ASSERT_TRUE(chatty.start());
    FakeDisplayLink chattyLink(chatty, app, identity);
    auto node = std::make_shared<KVNode>("Board", identity.uid, "127.0.0.7");
    EXPECT_EQ(connect(node), 1);
    EXPECT_EQ(manager->connectedNode(), node);
    manager->closeConnection();
    chatty.stop();
}

TEST_F(NodeManagerDisplayTest, NodeInfoByUdpAndTcp) {
    manager->requestServerInfo("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return manager->nodeWithUID(identity.uid) != nullptr; }));
    // The answer is listed before its handling ends; the query below must not start before it has, or
    // this answer would count as the query's.
    transport->waitUntilIdle();
    EXPECT_EQ(link->requests(4).front().transport, FakeDisplay::Transport::udp);
    EXPECT_EQ(manager->nodeWithUID(identity.uid)->needPassword(), 0);

    std::shared_ptr<KVNode> answered;
    manager->requestServerInfo("127.0.0.1", &answered);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->name(), "Board");
    EXPECT_EQ(answered->uid(), identity.uid);
    EXPECT_EQ(answered->address(), "127.0.0.1");
    auto requests = link->requests(4);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].transport, FakeDisplay::Transport::tcp);
    EXPECT_EQ(*requests[1].json, (nlohmann::json{{"act", 1}, {"cmd", 4}, {"uid", "PHONE-UID"}, {"name", "Test Phone"},
                                                {"platform", 2}, {"ver", "3.1"}}));

    link->setAnswersNodeInfo(false);
    manager->requestServerInfo("127.0.0.1", &answered);
    EXPECT_EQ(answered, nullptr);
}

// An answer that came while nothing waited does not spoil the next address query.
TEST_F(NodeManagerDisplayTest, UnaskedNodeInfoDoesNotSpoilTheNextQuery) {
    auto otherDisplay = displayAt("127.0.0.6");
    FakeDisplayLink other(*otherDisplay, app, {"Other", "OTHER-UID", "1", 0});
    other.sendNodeInfo();
    ASSERT_TRUE(eventually([&] { return manager->nodeWithUID("OTHER-UID") != nullptr; }));
    transport->waitUntilIdle();  // its handling has ended
    std::shared_ptr<KVNode> answered;
    manager->requestServerInfo("127.0.0.1", &answered);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->uid(), identity.uid);
}

// The address query asks by TCP and hears back by TCP: it needs no datagram to reach the app.
TEST_F(NodeManagerDisplayTest, TheAddressQueryIsAnsweredByTCP) {
    auto farDisplay = displayAt("127.0.0.7");
    const kvtest::AppEndpoint noDatagrams{app.host, 9, app.tcpPort};  // answers by UDP would go nowhere
    FakeDisplayLink far(*farDisplay, noDatagrams, {"Far", "FAR-UID", "1", 0});
    std::shared_ptr<KVNode> answered;
    manager->requestServerInfo("127.0.0.7", &answered);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->uid(), "FAR-UID");
    EXPECT_EQ(answered->address(), "127.0.0.7");
}

// The QR check ends with the display whose uid ends with the code's suffix.
TEST_F(NodeManagerDisplayTest, QrCheckBySuffix) {
    auto nearDisplay = displayAt("127.0.0.2");
    FakeDisplayLink near(*nearDisplay, app, {"Near", "f00dab13", "1", 0});
    link->setIdentity({"Target", "f00dab12", "1", 0});

    std::shared_ptr<KVNode> found;
    bool called = false;
    manager->verifyNodes({"127.0.0.2", "127.0.0.1"}, "ab12", [&](std::shared_ptr<KVNode> node) {
        called = true;
        found = std::move(node);
    });
    ASSERT_TRUE(called);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->uid(), "f00dab12");
    EXPECT_EQ(found->address(), "127.0.0.1");
    EXPECT_TRUE(eventually([&] { return manager->nodeWithUID("f00dab13") != nullptr; }))
        << "a display that does not match is still listed";

    // No match: every round asks every address, then null.
    const size_t before = link->requests(4).size();
    called = false;
    manager->verifyNodes({"127.0.0.2", "127.0.0.1"}, "ab99", [&](std::shared_ptr<KVNode> node) {
        called = true;
        found = std::move(node);
    });
    ASSERT_TRUE(called);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(link->waitForRequests(4, before + config.qrCheckRounds).size(), before + config.qrCheckRounds);

    // No suffix or no address: null at once, nothing asked.
    const size_t asked = link->requests(4).size();
    for (const auto& [addresses, suffix] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"127.0.0.1"}, ""}, {{}, "ab12"}}) {
        called = false;
        found = std::make_shared<KVNode>();
        manager->verifyNodes(addresses, suffix, [&](std::shared_ptr<KVNode> node) {
            called = true;
            found = std::move(node);
        });
        EXPECT_TRUE(called);
        EXPECT_EQ(found, nullptr);
    }
    EXPECT_EQ(link->requests(4).size(), asked);
}

// Silence from the display ends the connection with reason 3, announced before it is cleared.
TEST_F(NodeManagerDisplayTest, HeartbeatLoss) {
    restartWithLossTime(400ms);
    ASSERT_EQ(connect(listedDisplay()), 1);
    notifications.clear();
    ASSERT_TRUE(eventually([&] { return manager->connectedNode() == nullptr; }, 3s));
    EXPECT_EQ(notifications.posts(),
              std::vector<std::string>{R"(KVNodeManagerConnectionDidClose {"reason":3} while )" + identity.uid});
    EXPECT_FALSE(idleTimerDisabled.load());
    // The heartbeat stops with the connection.
    const size_t sent = link->heartbeats().size();
    EXPECT_FALSE(eventually([&] { return link->heartbeats().size() > sent + 1; }, 300ms));
}

// A display that keeps talking stays connected well past the loss time.
TEST_F(NodeManagerDisplayTest, HeartbeatsFromTheDisplayKeepTheConnection) {
    // Long enough that a display thread starved for a moment on a loaded machine is not a loss.
    restartWithLossTime(3s);
    display.onBytes([&](FakeDisplay&, const FakeDisplay::Message& message) {
        if (FakeDisplayLink::isHeartbeat(message)) link->sendHeartbeat();
    });
    ASSERT_EQ(connect(listedDisplay()), 1);
    EXPECT_FALSE(eventually([&] { return manager->connectedNode() == nullptr; }, 3 * config.heartbeatLossTime));
    EXPECT_GE(link->heartbeats().size(), 10u);
}

TEST_F(NodeManagerDisplayTest, DisplayClosesTheConnection) {
    struct Case {
        std::optional<int64_t> code;
        int reason;
    };
    for (const Case& c : {Case{1, 2}, Case{0, 1}, Case{std::nullopt, 1}, Case{5, 1}}) {
        SCOPED_TRACE(c.code.value_or(-1));
        ASSERT_EQ(connect(listedDisplay()), 1);
        notifications.clear();
        ASSERT_TRUE(link->sendClose(c.code));
        ASSERT_TRUE(eventually([&] { return manager->connectedNode() == nullptr; }));
        EXPECT_EQ(notifications.posts(), std::vector<std::string>{"KVNodeManagerConnectionDidClose {\"reason\":" +
                                                                  std::to_string(c.reason) + "} while " + identity.uid});
    }
}

TEST_F(NodeManagerDisplayTest, AppClosesTheConnection) {
    ASSERT_EQ(connect(listedDisplay()), 1);
    notifications.clear();
    manager->closeConnection();
    EXPECT_EQ(notifications.posts(),
              std::vector<std::string>{R"(KVNodeManagerConnectionDidClose {"reason":0} while )" + identity.uid});
    auto goodbye = link->waitForRequests(3, 1);
    ASSERT_EQ(goodbye.size(), 1u);
    EXPECT_EQ(*goodbye[0].json, (nlohmann::json{{"act", 1}, {"cmd", 3}, {"uid", "PHONE-UID"}}));
    EXPECT_EQ(goodbye[0].transport, FakeDisplay::Transport::tcp);
}

// The way back to the display list closes the connection from the main queue when a close is announced,
// while the closing display is still the connected one: the close goes out once, since a second one would
// send a second goodbye and post a second notification.
TEST_F(NodeManagerDisplayTest, AClosedConnectionClosedAgainWhileItsCloseIsAnnouncedEndsOnce) {
    ASSERT_EQ(connect(listedDisplay()), 1);
    notifications.clear();
    std::atomic<bool> closedAgain{false};
    auto closeAgain = center.addObserver(KVNodeManagerConnectionDidCloseNotification, [&](const Notification&) {
        if (closedAgain.exchange(true)) return;
        std::async(std::launch::async, [&] { manager->closeConnection(); }).wait();
    });
    ASSERT_TRUE(link->sendClose(0));
    ASSERT_TRUE(eventually([&] { return manager->connectedNode() == nullptr; }));
    EXPECT_TRUE(closedAgain.load());
    EXPECT_EQ(notifications.posts(),
              std::vector<std::string>{R"(KVNodeManagerConnectionDidClose {"reason":1} while )" + identity.uid});

    // A connection of its own later closes as ever.
    ASSERT_EQ(connect(listedDisplay()), 1);
    notifications.clear();
    manager->closeConnection();
    EXPECT_EQ(notifications.posts(),
              std::vector<std::string>{R"(KVNodeManagerConnectionDidClose {"reason":0} while )" + identity.uid});
    EXPECT_EQ(link->waitForRequests(3, 1).size(), 1u);
}

TEST_F(NodeManagerDisplayTest, LockStateNotifications) {
    // Nothing connected: no request goes out.
    manager->requestRemoteNodeState();
    ASSERT_EQ(connect(listedDisplay()), 1);
    notifications.clear();
    const std::string locked = R"(KVNodeManagerRemoteNodeStateDidChange {"locked":true} while )" + identity.uid;
    const std::string unlocked = R"(KVNodeManagerRemoteNodeStateDidChange {"locked":false} while )" + identity.uid;

    link->setLocked(true);
    manager->requestRemoteNodeState();
    ASSERT_TRUE(eventually([&] { return notifications.posts().size() == 1; }));
    EXPECT_EQ(link->requests(5).size(), 1u);
    link->sendLocked(false);
    ASSERT_TRUE(eventually([&] { return notifications.posts().size() == 2; }));
    link->sendLocked(true);
    ASSERT_TRUE(eventually([&] { return notifications.posts().size() == 3; }));
    link->sendLockState(0, FakeDisplay::Transport::udp);
    ASSERT_TRUE(eventually([&] { return notifications.posts().size() == 4; }));
    EXPECT_EQ(notifications.posts(), (std::vector<std::string>{locked, unlocked, locked, unlocked}));
}

// Another host sending the connected display's uid (online and node-info answers, by UDP and by TCP)
// does not become the connected display: sends still go to the display, and only the display's own
// heartbeats and lock messages count.
TEST_F(NodeManagerDisplayTest, StrangerWithTheConnectedUidCannotTakeTheConnectionOver) {
    restartWithLossTime(3s);  // see HeartbeatsFromTheDisplayKeepTheConnection
    auto strangerDisplay = displayAt("127.0.0.2");
    FakeDisplayLink stranger(*strangerDisplay, app, identity);
    // Every heartbeat the display gets is answered, by the display itself or, later, by the stranger.
    std::atomic<bool> displayAnswers{true};
    display.onBytes([&](FakeDisplay&, const FakeDisplay::Message& message) {
        if (!FakeDisplayLink::isHeartbeat(message)) return;
        if (displayAnswers) link->sendHeartbeat();
        else stranger.sendHeartbeat();
    });
    std::atomic<int> fromStranger{0};
    auto counter = center.addObserver(KVProtocolHandlerDidReceiveActionNotification, [&](const Notification& n) {
        if (n.userInfo.value("host", "") == "127.0.0.2") ++fromStranger;
    });
    auto node = listedDisplay();
    ASSERT_EQ(connect(node), 1);

    ASSERT_TRUE(stranger.sendOnline(FakeDisplay::Transport::udp));
    ASSERT_TRUE(stranger.sendOnline(FakeDisplay::Transport::tcp));
    ASSERT_TRUE(stranger.sendNodeInfo(FakeDisplay::Transport::udp));
    ASSERT_TRUE(stranger.sendNodeInfo(FakeDisplay::Transport::tcp));
    ASSERT_TRUE(eventually([&] { return fromStranger == 4; }));
    EXPECT_EQ(manager->connectedNode(), node);
    EXPECT_EQ(node->address(), "127.0.0.1");

    // The lock-state request goes to the display, whose answer counts; the stranger's lock message does not.
    notifications.clear();
    link->setLocked(true);
    manager->requestRemoteNodeState();
    ASSERT_TRUE(eventually([&] { return notifications.posts().size() == 1; }));
    EXPECT_EQ(link->requests(5).size(), 1u);
    EXPECT_TRUE(stranger.requests(5).empty());
    ASSERT_TRUE(stranger.sendLocked(false));
    ASSERT_TRUE(eventually([&] { return fromStranger == 5; }));
    ASSERT_TRUE(link->sendLocked(false));
    ASSERT_TRUE(eventually([&] { return notifications.posts().size() == 2; }));
    EXPECT_EQ(notifications.posts(),
              (std::vector<std::string>{R"(KVNodeManagerRemoteNodeStateDidChange {"locked":true} while )" + identity.uid,
                                        R"(KVNodeManagerRemoteNodeStateDidChange {"locked":false} while )" + identity.uid}));

    // Heartbeats go to the display, and its answers keep the connection well past the loss time.
    EXPECT_FALSE(eventually([&] { return manager->connectedNode() == nullptr; }, 3 * config.heartbeatLossTime));
    EXPECT_TRUE(stranger.heartbeats().empty());
    // The stranger's heartbeats do not: with only those, the connection is lost.
    notifications.clear();
    displayAnswers = false;
    ASSERT_TRUE(eventually([&] { return manager->connectedNode() == nullptr; }, 5s));
    EXPECT_GT(fromStranger.load(), 5);
    EXPECT_EQ(notifications.posts(),
              std::vector<std::string>{R"(KVNodeManagerConnectionDidClose {"reason":3} while )" + identity.uid});
    display.stop();  // its responder refers to the stranger, which goes first
}

// Idle connections from another host cannot hold every slot of the TCP listener: the connected
// display's frames still get in (the oldest stranger makes room).
TEST_F(NodeManagerDisplayTest, IdleStrangersCannotShutTheDisplayOut) {
    display.onBytes([&](FakeDisplay&, const FakeDisplay::Message& message) {
        if (FakeDisplayLink::isHeartbeat(message)) link->sendHeartbeat();
    });
    ASSERT_EQ(connect(listedDisplay()), 1);
    notifications.clear();
    std::vector<int> strangers;
    for (size_t i = 0; i < 40; ++i) {
        const int fd = connectTcpFrom(strangerAddress(i, config.maxConnectionsPerHost).c_str(), app.tcpPort);
        ASSERT_GE(fd, 0);
        strangers.push_back(fd);
    }
    ASSERT_TRUE(eventually([&] { return transport->connectedSocketCount() == KVTransportService::kMaxConnections; }));

    for (size_t sent = 1; sent <= 3; ++sent) {
        ASSERT_TRUE(link->sendLocked(sent % 2 == 1));
        ASSERT_TRUE(eventually([&] { return notifications.posts().size() == sent; }));
    }
    EXPECT_LE(transport->connectedSocketCount(), KVTransportService::kMaxConnections);
    EXPECT_NE(manager->connectedNode(), nullptr);
    for (int fd : strangers) close(fd);
}

// A stranger that keeps every slot of the listener full with idle connections, renewed as the app closes
// them, must not keep out the answers to a connect or an address query: one host holds a few slots at
// most, and the address a request waits on gets in past the bound.
TEST_F(NodeManagerDisplayTest, StrangersHoldingTheListenersSlotsCannotKeepAConnectOrAQueryOut) {
    link->setAnswerTransport(FakeDisplay::Transport::tcp);
    auto node = listedDisplay();
    struct Case {
        const char* name;
        size_t hosts;  // 40 connections from these many hosts
    };
    for (const Case& c : {Case{"one host", 1}, Case{"ten hosts", 10}}) {
        SCOPED_TRACE(c.name);
        StrangerConnections strangers(app.tcpPort, 40, c.hosts);
        const size_t held = std::min(KVTransportService::kMaxConnections, c.hosts * config.maxConnectionsPerHost);
        ASSERT_TRUE(eventually([&] { return transport->connectedSocketCount() >= held; }, 20s));

        std::shared_ptr<KVNode> answered;
        manager->requestServerInfo("127.0.0.1", &answered);
        ASSERT_NE(answered, nullptr);
        EXPECT_EQ(answered->uid(), identity.uid);
        EXPECT_EQ(connect(node), 1);
        manager->closeConnection();
    }
}

// One host answering discovery with thousands of made-up displays adds a few records at most, so that a
// real display answering after it is still listed (a full list would drop it as past the bound).
TEST_F(NodeManagerDisplayTest, AFloodOfMadeUpDisplaysFromOneHostDoesNotKeepARealOneOutOfTheList) {
    UdpSender stranger("127.0.0.3");
    std::atomic<size_t> handled{0};
    auto counter = center.addObserver(KVProtocolHandlerDidReceiveActionNotification, [&](const Notification& n) {
        if (n.userInfo.value("host", "") == "127.0.0.3") ++handled;
    });
    // 3,000 answers, a hundred at a time so that none is lost on the way.
    for (size_t sent = 0; sent < 3000;) {
        for (size_t batch = 0; batch < 100; ++batch, ++sent) {
            ASSERT_TRUE(stranger.send(onlineAnswerFor({"Made Up", "MADE-UP-" + std::to_string(sent), "1", 0}), app.udpPort));
        }
        ASSERT_TRUE(eventually([&] { return handled + transport->droppedDatagramCount() >= sent; }, 20s));
    }
    EXPECT_EQ(manager->nodeList().size(), config.maxDisplaysPerAddress);

    ASSERT_TRUE(link->sendOnline());
    EXPECT_TRUE(eventually([&] { return manager->nodeWithUID(identity.uid) != nullptr; }, 10s));
}

// The QR check and the address query take their answer only from an address they asked: another host's
// node-info answer naming a matching uid is listed, but ends neither.
TEST_F(NodeManagerDisplayTest, AnAnswerFromAnAddressThatWasNotAskedEndsNoQuery) {
    // Long waits, ended by the answers the test sends.
    config.nodeInfoTimeout = 30s;
    config.qrCheckRoundTimeout = 30s;
    config.qrCheckRounds = 1;
    transport->stop();
    startApp();
    auto strangerDisplay = displayAt("127.0.0.2");
    FakeDisplayLink stranger(*strangerDisplay, app, identity);  // claims the display's uid
    link->setAnswersNodeInfo(false);                            // the display answers when the test says
    std::atomic<int> fromStranger{0};
    auto counter = center.addObserver(KVProtocolHandlerDidReceiveActionNotification, [&](const Notification& n) {
        if (n.userInfo.value("host", "") == "127.0.0.2") ++fromStranger;
    });
    struct Case {
        const char* name;
        std::function<std::shared_ptr<KVNode>()> ask;
        FakeDisplay::Transport answeredBy;
    };
    const std::vector<Case> cases = {
        {"QR check",
         [&] {
             std::shared_ptr<KVNode> found;
             manager->verifyNodes({"127.0.0.1"}, "ab12", [&](std::shared_ptr<KVNode> node) { found = std::move(node); });
             return found;
         },
         FakeDisplay::Transport::udp},
        {"address query",
         [&] {
             std::shared_ptr<KVNode> found;
             manager->requestServerInfo("127.0.0.1", &found);
             return found;
         },
         FakeDisplay::Transport::tcp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t asked = link->requests(4).size();
        auto answer = std::async(std::launch::async, c.ask);
        ASSERT_EQ(link->waitForRequests(4, asked + 1).size(), asked + 1);
        const int heard = fromStranger;
        ASSERT_TRUE(stranger.sendNodeInfo(FakeDisplay::Transport::udp));
        ASSERT_TRUE(stranger.sendNodeInfo(FakeDisplay::Transport::tcp));
        ASSERT_TRUE(eventually([&] { return fromStranger == heard + 2; }));
        ASSERT_TRUE(link->sendNodeInfo(c.answeredBy));
        auto found = answer.get();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->address(), "127.0.0.1");
    }
}

// Between the display's verify answer and its becoming the connected display, another host's answer
// naming it does not move its record to that host (every message meant for the display would follow it).
TEST_F(NodeManagerDisplayTest, AStrangersAnswerWhileTheConnectionIsMadeCannotMoveTheDisplay) {
    auto node = listedDisplay();
    manager->setConnectedNode(std::make_shared<KVNode>("Earlier", "EARLIER-DISPLAY", "127.0.0.9"));
    // The earlier display's close is announced on the connecting thread after the verify answer and
    // before the new display is the connected one: the stranger's answer is handled right then.
    auto strangerAnswers = center.addObserver(KVNodeManagerConnectionDidCloseNotification, [&](const Notification&) {
        handler->service(*transport, onlineAnswerFor(identity), "127.0.0.2");
    });
    ASSERT_EQ(connect(node), 1);
    EXPECT_EQ(manager->connectedNode(), node);
    EXPECT_EQ(node->address(), "127.0.0.1");
    EXPECT_TRUE(manager->isConnectedNodeAddress("127.0.0.1"));
}

// A connect meant for the display at one address sends nothing (no password) once another host's
// answer has moved the record elsewhere.
TEST_F(NodeManagerDisplayTest, AConnectForOneAddressSendsNothingToAnother) {
    auto strangerDisplay = displayAt("127.0.0.2");
    FakeDisplayLink stranger(*strangerDisplay, app, identity);
    auto node = listedDisplay();
    ASSERT_TRUE(stranger.sendOnline());
    ASSERT_TRUE(eventually([&] { return node->address() == "127.0.0.2"; }));
    int result = 99;
    manager->connectToNode(node, std::string("secret"), [&](int r) { result = r; }, std::string("127.0.0.1"));
    EXPECT_EQ(result, KVVerifyResultTimeout);
    EXPECT_EQ(manager->connectedNode(), nullptr);
    EXPECT_TRUE(stranger.requests(1).empty());
}

// A saved password outlives the node manager.
TEST_F(NodeManagerDisplayTest, SavedPasswordSurvivesARestart) {
    link->setRequiredPassword("letmein");
    manager->savePassword("letmein", identity.uid, "127.0.0.1");
    transport->stop();
    startApp();
    auto node = listedDisplay();
    EXPECT_EQ(connect(node, manager->passwordForUID(identity.uid)), 1);
}

}  // namespace
