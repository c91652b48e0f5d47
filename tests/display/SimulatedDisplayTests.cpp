// The simulated display's pieces against the app's own link on loopback: discovery, connects with and
// without a password, the lock, the close, heartbeats and the mirrored screen, as the tool serves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DisplayTestRig.h"
#include "kavelin-display/KeyCommands.h"
#include "mirroring/MirroringTestSupport.h"

using namespace displaytest;

TEST(SimulatedDisplay, DiscoveryListsTheDisplayAndEveryMessageIsLoggedOnOneLine) {
    for (const bool withPassword : {false, true}) {
        SCOPED_TRACE(withPassword);
        Rig rig(named(withPassword ? std::optional<std::string>("1234") : std::nullopt));
        auto node = rig.discover();
        ASSERT_TRUE(node);
        EXPECT_EQ(node->name(), "Salle 12");
        EXPECT_EQ(node->uid(), "SIM-UID-12");
        EXPECT_EQ(node->address(), "127.0.0.1");
        EXPECT_EQ(node->needPassword(), withPassword ? 1 : 0);
        EXPECT_TRUE(rig.waitForLine(R"(recv udp 127.0.0.1:)"));
        EXPECT_TRUE(rig.hasLine(
            R"( discover {"act":1,"cmd":0,"name":"Test Phone","platform":2,"uid":"PHONE-UID","ver":"1.0"})"));

        // The address query by TCP gets the node-info answer.
        std::shared_ptr<KVNode> queried;
        rig.nodeManager->requestServerInfo("127.0.0.1", &queried);
        ASSERT_TRUE(queried);
        EXPECT_EQ(queried->uid(), "SIM-UID-12");
        EXPECT_TRUE(rig.hasLine(R"(recv tcp 127.0.0.1:)"));
        EXPECT_TRUE(rig.hasLine(R"( node info request {"act":1,"cmd":4,)"));
    }
}

TEST(SimulatedDisplay, ConnectsAreVerifiedWithTheRightResult) {
    const struct {
        std::optional<std::string> displayPassword;
        std::optional<std::string> given;
        bool locked;
        int result;
    } cases[] = {
        {std::nullopt, std::nullopt, false, 1},
        {"1234", "1234", false, 1},
        {"1234", "4321", false, 0},
        {"1234", std::nullopt, false, 0},
        {std::nullopt, std::nullopt, true, 2},
        {"1234", "4321", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.displayPassword.value_or("-") << " " << c.given.value_or("-") << " " << c.locked);
        Rig rig(named(c.displayPassword));
        if (c.locked) rig.simulated->session().setLocked(true);
        EXPECT_EQ(rig.connect(c.given), c.result);
        const auto connected = rig.simulated->session().connectedApp();
        EXPECT_EQ(connected.has_value(), c.result == 1);
        EXPECT_EQ(rig.nodeManager->connectedNode() != nullptr, c.result == 1);
        if (connected) {
            EXPECT_EQ(connected->uid, "PHONE-UID");
            EXPECT_EQ(connected->name, "Test Phone");
            EXPECT_EQ(connected->host, "127.0.0.1");
            EXPECT_TRUE(rig.hasLine("connected: Test Phone (PHONE-UID) at 127.0.0.1"));
        } else {
            EXPECT_TRUE(rig.hasLine(c.result == 2 ? ": locked" : ": wrong password"));
        }
        // The password is never written out.
        EXPECT_TRUE(rig.hasLine(R"( connect {"act":1,"cmd":1,)"));
        for (const auto& line : rig.lines.lines()) EXPECT_EQ(line.find("1234"), std::string::npos) << line;
        for (const auto& line : rig.lines.lines()) EXPECT_EQ(line.find("4321"), std::string::npos) << line;
    }
}

TEST(SimulatedDisplay, TheLockKeyReachesTheConnectedAppAndItsLockStateRequest) {
    Rig rig(named());
    ASSERT_EQ(rig.connect(), 1);
    rig.nodeManager->requestRemoteNodeState();
    ASSERT_TRUE(rig.waitForEvent("locked false"));

    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'l'));
    ASSERT_TRUE(rig.waitForEvent("locked true"));
    rig.nodeManager->requestRemoteNodeState();  // answered 27 with value 1
    ASSERT_TRUE(eventually([&] { return rig.log.lines().size() == 3; }));
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'l'));
    ASSERT_TRUE(eventually([&] { return rig.log.lines().size() == 4; }));
    EXPECT_EQ(rig.log.lines(),
              (std::vector<std::string>{"locked false", "locked true", "locked true", "locked false"}));
    EXPECT_TRUE(rig.hasLine("locked"));
    EXPECT_TRUE(rig.hasLine("unlocked"));
}

TEST(SimulatedDisplay, TheCloseKeysReachTheAppWithTheirReasons) {
    for (const auto& [key, reason] : {std::pair{'c', 1}, std::pair{'t', 2}}) {
        SCOPED_TRACE(key);
        Rig rig(named());
        // Nothing to close yet: nothing is sent.
        ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, key));
        EXPECT_TRUE(rig.hasLine("nothing to close: no app is connected"));

        ASSERT_EQ(rig.connect(), 1);
        ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, key));
        ASSERT_TRUE(rig.waitForEvent("close " + std::to_string(reason)));
        // The close is announced while the node is still the connected one; it is cleared after.
        EXPECT_TRUE(eventually([&] { return !rig.nodeManager->connectedNode(); }));
        EXPECT_FALSE(rig.simulated->session().connectedApp());
    }
}

TEST(SimulatedDisplay, TheAppsGoodbyeEndsTheSession) {
    Rig rig(named());
    ASSERT_EQ(rig.connect(), 1);
    rig.nodeManager->closeConnection();
    ASSERT_TRUE(rig.waitForLine("disconnected by the app"));
    EXPECT_FALSE(rig.simulated->session().connectedApp());
    EXPECT_TRUE(rig.hasLine(R"( disconnect {"act":1,"cmd":3,"uid":"PHONE-UID"})"));
}

TEST(SimulatedDisplay, HeartbeatsKeepTheAppConnectedUntilTheyAreSwitchedOff) {
    auto options = named();
    options.heartbeatPeriod = 50ms;
    Rig rig(options, [](KVLinkConfig& config) {
        config.heartbeatPeriod = 50ms;
        config.heartbeatLossTime = 500ms;
    });
    ASSERT_EQ(rig.connect(), 1);
    // Twenty heartbeats span twice the app's loss time, and the app stays connected.
    const size_t before = rig.received;
    ASSERT_TRUE(eventually([&] { return rig.received >= before + 20; }));
    EXPECT_TRUE(rig.log.lines().empty());
    EXPECT_TRUE(rig.hasLine("heartbeat [00 00]"));  // the app's own, logged

    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'h'));
    ASSERT_TRUE(rig.waitForEvent("close 3"));
    EXPECT_TRUE(rig.hasLine("heartbeats off"));
}

TEST(SimulatedDisplay, MirroringStreamsAMovingPictureThatTheAppDecodesUntilItStops) {
    // The app listens on a port its system chooses; the display asks for it at each stream connect.
    std::weak_ptr<KVMirroringService> listening;
    auto options = named();
    options.width = 320;
    options.height = 240;
    options.fps = 30;
    options.streamPortSource = [&listening]() -> uint16_t {
        const auto service = listening.lock();
        return service ? service->boundPort() : 0;
    };
    Rig rig(options);
    const auto config = mirroringtest::fastConfig();
    auto decoder = KVVideoDecoder::create(config);
    auto renderer = KVVideoRenderer::create(config);
    auto service = KVMirroringService::create(0, config, {.center = &rig.center});
    listening = service;
    auto manager = KVMirroringManager::create(
        rig.nodeManager, config,
        {.decoder = decoder, .renderer = renderer, .service = service, .center = &rig.center});

    // Before a connect the display streams to nobody; a later message shows the request was handled.
    KVError error;
    rig.handler->sendJsonAction({{"act", 3}, {"cmd", 0}}, "127.0.0.1", KVViaTCP, &error);
    rig.handler->sendJsonAction({{"act", 3}, {"cmd", 9}}, "127.0.0.1", KVViaTCP, &error);
    ASSERT_TRUE(rig.waitForLine(R"(json {"act":3,"cmd":9})"));
    EXPECT_EQ(rig.simulated->mirroring().startRequests(), 0u);

    ASSERT_EQ(rig.connect(), 1);
    manager->prepareService(mirroringtest::startStagesWhenReady(manager));
    ASSERT_TRUE(eventually([&] { return decoder->decodedPictureCount() >= 10; }, 20s));
    EXPECT_EQ(manager->videoSize(), (KVMirroringManager::Size{320, 240}));
    EXPECT_EQ(rig.nodeManager->connectedNode()->resolution(), (KVNode::Size{320, 240}));
    EXPECT_TRUE(rig.hasLine(" screen size request {\"act\":3,\"cmd\":6}"));
    EXPECT_TRUE(rig.hasLine(" start streaming {\"act\":3,\"cmd\":0}"));
    EXPECT_TRUE(rig.hasLine("stream: connected to 127.0.0.1:" + std::to_string(service->boundPort())));

    // Stopping sends 3/1; the display ends its stream.
    manager->stopMirroringAndServices();
    manager->sequenceQueue().sync([] {});
    ASSERT_TRUE(rig.waitForLine("stream: closed after "));
    EXPECT_TRUE(rig.hasLine(" stop streaming {\"act\":3,\"cmd\":1}"));
    EXPECT_EQ(decoder->droppedUnitCount(), 0u);

    // Started again, the stream ends with the connection the display closes.
    const auto decoded = decoder->decodedPictureCount();
    manager->prepareService(mirroringtest::startStagesWhenReady(manager));
    ASSERT_TRUE(eventually([&] { return decoder->decodedPictureCount() >= decoded + 10; }, 20s));
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'c'));
    ASSERT_TRUE(rig.waitForEvent("close 1"));
    ASSERT_TRUE(eventually([&] {
        const auto all = rig.lines.lines();
        return std::count_if(all.begin(), all.end(),
                             [](auto& l) { return l.find("stream: closed after ") == 0; }) == 2;
    }));
    manager->stopMirroringAndServices();
    manager->sequenceQueue().sync([] {});
    rig.handler->unregisterActionHandlerForCategory(3);
}
