#pragma once

// The app's link against the simulated display on loopback, shared by the display's suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavelin-display/SimulatedDisplay.h"
#include "link/KVNodeManager.h"
#include "link/KVProtocolHandler.h"
#include "link/KVTransportService.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/FakeDisplay.h"
#include "support/SessionTestSupport.h"
#include "support/TempHome.h"

namespace displaytest {

using kvdisplay::SimulatedDisplay;
using platform::foundation::Notification;
using platform::foundation::RunLoop;
using namespace std::chrono_literals;

inline bool eventually(const std::function<bool()>& predicate, std::chrono::duration<double> timeout = 10s) {
    return RunLoop::main().runUntil(predicate, timeout);
}

// The app's link (transport, protocol handler and node manager of the test's own, on ports the system
// picks) and the simulated display on a fake display of its own, with every line it logs.
class Rig {
public:
    // `tune` and `tuneEnvironment` change the link's configuration and the node manager's inputs before
    // the link is made.
    explicit Rig(SimulatedDisplay::Options options = {},
                 const std::function<void(KVLinkConfig&)>& tune = {},
                 const std::function<void(KVNodeManager::Environment&)>& tuneEnvironment = {}) {
        EXPECT_TRUE(display.start());
        config = sessiontest::loopbackLinkConfig(display);
        config.connectTimeout = 5s;
        if (tune) tune(config);
        transport = KVTransportService::create(config);
        handler = std::make_shared<KVProtocolHandler>(transport, center);
        transport->setDelegate(handler);
        EXPECT_TRUE(transport->start());
        auto environment = sessiontest::testNodeEnvironment(center);
        if (tuneEnvironment) tuneEnvironment(environment);
        nodeManager = KVNodeManager::create(handler, config, environment);
        tokens.push_back(
            center.addObserver(KVNodeManagerConnectionDidCloseNotification, [this](const Notification& n) {
                log.add("close " + n.userInfo.value("reason", nlohmann::json()).dump());
            }));
        tokens.push_back(center.addObserver(
            KVNodeManagerRemoteNodeStateDidChangeNotification, [this](const Notification& n) {
                log.add("locked " + n.userInfo.value("locked", nlohmann::json()).dump());
            }));
        tokens.push_back(center.addObserver(KVProtocolHandlerDidReceiveActionNotification,
                                            [this](const Notification&) { ++received; }));
        options.log = [this](const std::string& line) { lines.add(line); };
        simulated = std::make_unique<SimulatedDisplay>(
            display, kvtest::AppEndpoint{"127.0.0.1", transport->boundUdpPort(), transport->boundTcpPort()},
            options);
    }

    ~Rig() {
        transport->stop();
        transport->waitUntilIdle();
        display.stop();  // before the simulated display, whose responders it calls
        simulated.reset();
        nodeManager->setConnectedNode(nullptr);
        // The registry holds the handlers, which hold the node manager, which holds the registry.
        for (unsigned category : {0u, 1u, 3u, 4u, 6u, 208u}) handler->unregisterActionHandlerForCategory(category);
    }

    // Discovers the display and returns its record from the app's list.
    std::shared_ptr<KVNode> discover() {
        nodeManager->requestServerList();
        EXPECT_TRUE(eventually([&] { return !nodeManager->nodeList().empty(); }));
        auto list = nodeManager->nodeList();
        return list.empty() ? nullptr : list.front();
    }

    // Discovers and connects; the display's verify result.
    int connect(const std::optional<std::string>& password = std::nullopt) {
        auto node = discover();
        if (!node) return -100;
        int result = -100;
        nodeManager->connectToNode(node, password, [&](int r) { result = r; });
        return result;
    }

    bool waitForLine(const std::string& part, std::chrono::duration<double> timeout = 10s) {
        return eventually([&] { return hasLine(part); }, timeout);
    }
    bool hasLine(const std::string& part) const {
        const auto all = lines.lines();
        return std::any_of(all.begin(), all.end(),
                           [&](auto& l) { return l.find(part) != std::string::npos; });
    }
    bool waitForEvent(const std::string& event) {
        return eventually([&] {
            const auto all = log.lines();
            return std::find(all.begin(), all.end(), event) != all.end();
        });
    }

    kvtest::TempHome home;
    kvtest::FakeDisplay display;
    platform::foundation::NotificationCenter center;
    KVLinkConfig config;
    std::shared_ptr<KVTransportService> transport;
    std::shared_ptr<KVProtocolHandler> handler;
    std::shared_ptr<KVNodeManager> nodeManager;
    std::unique_ptr<SimulatedDisplay> simulated;
    sessiontest::CallLog lines;  // what the display logged
    sessiontest::CallLog log;    // what the app announced
    std::atomic<size_t> received{0};
    std::vector<platform::foundation::ObserverToken> tokens;
};

inline SimulatedDisplay::Options named(std::optional<std::string> password = std::nullopt) {
    SimulatedDisplay::Options options;
    options.identity = {.name = "Salle 12", .uid = "SIM-UID-12", .ver = "2.0"};
    options.password = std::move(password);
    options.heartbeatPeriod = 3600s;  // none unless a test asks
    return options;
}

}  // namespace displaytest
