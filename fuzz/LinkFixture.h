#pragma once

#include <memory>
#include <string>

#include "link/KVNodeManager.h"
#include "link/KVProtocolHandler.h"
#include "link/KVTransportService.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

// The phone's link as the display's messages meet it: a transport that is never started (nothing
// listens, replies go to closed ports) and the protocol handler, made once per process, and a node
// manager for categories 0 and 1 made fresh for each input so that inputs replay alike.
namespace kvfuzz {

class LinkFixture {
public:
    explicit LinkFixture(const std::string& keychainPath)
        : nodeManager_(makeNodeManager(keychainPath, shared().center)) {}

    // A node manager on the process's link, posting to `center`.
    static std::shared_ptr<KVNodeManager> makeNodeManager(const std::string& keychainPath,
                                                          platform::foundation::NotificationCenter& center) {
        KVNodeManager::Environment environment;
        environment.deviceName = [] { return std::string("Fuzz Phone"); };
        environment.uid = "fuzz-phone-uid";
        environment.version = "1.0";
        environment.setIdleTimerDisabled = [](bool) {};
        environment.now = [] { return 0.0; };
        environment.keychainPath = keychainPath;
        environment.recordEvent = [](const std::string&) {};
        environment.center = &center;
        return KVNodeManager::create(shared().handler, shared().config, std::move(environment));
    }

    ~LinkFixture() {
        handler().unregisterActionHandlerForCategory(0);
        handler().unregisterActionHandlerForCategory(1);
        // What the node manager left for the main run loop runs now, while it still lives.
        platform::foundation::RunLoop::main().drain();
    }

    KVTransportService& transport() { return *shared().transport; }
    KVProtocolHandler& handler() { return *shared().handler; }
    KVNodeManager& nodeManager() { return *nodeManager_; }

private:
    // Its queues start threads: too slow to make for every input.
    struct Shared {
        KVLinkConfig config;
        platform::foundation::NotificationCenter center;
        std::shared_ptr<KVTransportService> transport;
        std::shared_ptr<KVProtocolHandler> handler;
        Shared() {
            config.udpPort = 0;
            config.tcpPort = 0;
            config.displayUdpPort = 9;  // discard: nothing answers there
            config.displayTcpPort = 9;
            config.broadcastAddress = "127.0.0.1";
            config.tcpConnectTimeout = platform::foundation::Seconds(1.0);
            transport = KVTransportService::create(config);
            handler = std::make_shared<KVProtocolHandler>(transport, center);
        }
    };
    static Shared& shared() {
        static Shared* instance = new Shared;  // left to the end of the process, as the app's is
        return *instance;
    }

    std::shared_ptr<KVNodeManager> nodeManager_;
};

}  // namespace kvfuzz
