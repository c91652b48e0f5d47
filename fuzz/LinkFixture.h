#pragma once

#include <memory>
#include <string>

#include "link/KVNodeManager.h"
#include "link/KVProtocolHandler.h"
#include "link/KVTransportService.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

// The phone's link as the display's messages meet it: a transport that is never started (nothing
// listens, replies go to closed ports), the protocol handler and a node manager for categories 0 and 1,
// all on a notification center of their own. Made fresh for each input so that inputs replay alike.
namespace kvfuzz {

class LinkFixture {
public:
    explicit LinkFixture(const std::string& keychainPath) {
        KVLinkConfig config;
        config.udpPort = 0;
        config.tcpPort = 0;
        config.displayUdpPort = 9;  // discard: nothing answers there
        config.displayTcpPort = 9;
        config.broadcastAddress = "127.0.0.1";
        config.tcpConnectTimeout = platform::foundation::Seconds(1.0);
        transport_ = KVTransportService::create(config);
        handler_ = std::make_shared<KVProtocolHandler>(transport_, center_);
        KVNodeManager::Environment environment;
        environment.deviceName = [] { return std::string("Fuzz Phone"); };
        environment.uid = "fuzz-phone-uid";
        environment.version = "1.0";
        environment.setIdleTimerDisabled = [](bool) {};
        environment.now = [] { return 0.0; };
        environment.keychainPath = keychainPath;
        environment.recordEvent = [](const std::string&) {};
        environment.center = &center_;
        nodeManager_ = KVNodeManager::create(handler_, config, std::move(environment));
    }

    ~LinkFixture() {
        handler_->unregisterActionHandlerForCategory(0);
        handler_->unregisterActionHandlerForCategory(1);
        // What the node manager left for the main run loop runs now, while everything still lives.
        platform::foundation::RunLoop::main().drain();
    }

    KVTransportService& transport() { return *transport_; }
    KVProtocolHandler& handler() { return *handler_; }
    KVNodeManager& nodeManager() { return *nodeManager_; }

private:
    platform::foundation::NotificationCenter center_;
    std::shared_ptr<KVTransportService> transport_;
    std::shared_ptr<KVProtocolHandler> handler_;
    std::shared_ptr<KVNodeManager> nodeManager_;
};

}  // namespace kvfuzz
