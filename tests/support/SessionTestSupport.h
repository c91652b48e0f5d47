#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/KVLinkConfig.h"
#include "link/KVNodeManager.h"
#include "link/KVProtocolHandler.h"
#include "link/KVTransportService.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"
#include "support/TempHome.h"

// The app's link on loopback, connected to a fake display, for the tests of the session engines (input,
// annotation, presentation): a transport listening on ports of the system's choice, a protocol handler and
// a node manager of the test's own, with the display as the connected node.
namespace sessiontest {

using namespace std::chrono_literals;

// The app's ports chosen by the system, the display's from the fake display, short waits. The fake display
// reads promptly and says so by closing its end: the moments input waits for it to have read a message are
// generous, so that what the user gives reaches it in order however slow the machine.
inline KVLinkConfig loopbackLinkConfig(const kvtest::FakeDisplay& display) {
    KVLinkConfig config;
    config.udpPort = 0;
    config.tcpPort = 0;
    config.displayUdpPort = display.udpPort();
    config.displayTcpPort = display.tcpPort();
    config.broadcastAddress = display.bindAddress();
    config.tcpConnectTimeout = 2s;
    config.tcpReadWait = 2s;
    config.datagramOrderWait = 2s;
    config.datagramDeliveryWait = 2s;
    config.heartbeatPeriod = 3600s;  // one heartbeat when connecting, none during the test
    return config;
}

// A node manager's device and app inputs for tests, posting to `center`.
inline KVNodeManager::Environment testNodeEnvironment(platform::foundation::NotificationCenter& center) {
    KVNodeManager::Environment env;
    env.deviceName = [] { return std::string("Test Phone"); };
    env.uid = "PHONE-UID";
    env.version = "1.0";
    env.setIdleTimerDisabled = [](bool) {};
    env.recordEvent = [](const std::string&) {};
    env.center = &center;
    return env;
}

class ConnectedApp {
public:
    // `adjust` changes the link's configuration before the link is made.
    explicit ConnectedApp(kvtest::FakeDisplay& display, const std::function<void(KVLinkConfig&)>& adjust = {}) {
        config = loopbackLinkConfig(display);
        if (adjust) adjust(config);
        transport = KVTransportService::create(config);
        protocolHandler = std::make_shared<KVProtocolHandler>(transport, center);
        transport->setDelegate(protocolHandler);
        EXPECT_TRUE(transport->start());

        nodeManager = KVNodeManager::create(protocolHandler, config, testNodeEnvironment(center));
        nodeManager->setConnectedNode(std::make_shared<KVNode>("Display", "DISPLAY-UID", display.bindAddress()));

        received = center.addObserver(KVProtocolHandlerDidReceiveActionNotification,
                                      [this](const platform::foundation::Notification& n) {
                                          std::lock_guard lock(mutex);
                                          ++receivedFrom[n.userInfo.value("host", std::string())];
                                      });
    }

    ~ConnectedApp() {
        transport->stop();
        transport->waitUntilIdle();  // nothing may still be posting to the center below
        nodeManager->setConnectedNode(nullptr);
        // The registry holds the handlers, which hold the node manager, which holds the registry.
        for (unsigned category : {0u, 1u, 2u, 4u, 6u, 8u, 208u})
            protocolHandler->unregisterActionHandlerForCategory(category);
    }

    // Where the display reaches the app.
    kvtest::AppEndpoint endpoint() const { return {"127.0.0.1", transport->boundUdpPort(), transport->boundTcpPort()}; }

    // How many messages from `host` the app has taken in; each one's handler has run by then.
    size_t receivedCount(const std::string& host) {
        std::lock_guard lock(mutex);
        return receivedFrom[host];
    }
    bool waitForReceived(const std::string& host, size_t count, std::chrono::duration<double> timeout = 5s) {
        return platform::foundation::RunLoop::main().runUntil([&] { return receivedCount(host) >= count; }, timeout);
    }

    kvtest::TempHome home;
    platform::foundation::NotificationCenter center;
    KVLinkConfig config;
    std::shared_ptr<KVTransportService> transport;
    std::shared_ptr<KVProtocolHandler> protocolHandler;
    std::shared_ptr<KVNodeManager> nodeManager;
    platform::foundation::ObserverToken received;
    std::mutex mutex;
    std::map<std::string, size_t> receivedFrom;
};

// A fake display started on 127.0.0.1, the app connected to it, and the display's session side.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.start());
        app = std::make_unique<ConnectedApp>(display);
        engines = std::make_unique<kvtest::FakeDisplayEngines>(display, app->endpoint());
    }
    void TearDown() override {
        app.reset();
        display.stop();
    }

    // Sends through `send` (a call on the display side) and waits until the app has handled it.
    template <typename Send>
    void deliver(Send&& send, const std::string& host = "127.0.0.1") {
        const size_t before = app->receivedCount(host);
        ASSERT_TRUE(send());
        ASSERT_TRUE(app->waitForReceived(host, before + 1));
    }

    kvtest::FakeDisplay display;
    std::unique_ptr<ConnectedApp> app;
    std::unique_ptr<kvtest::FakeDisplayEngines> engines;
};

// Delegate calls as text lines, from any thread.
class CallLog {
public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines added since the last take.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace sessiontest
