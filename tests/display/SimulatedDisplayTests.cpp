// The simulated display's pieces against the app's own link on loopback: discovery, connects with and
// without a password, the lock, the close, heartbeats, the mirrored screen and the WPS and whiteboard
// starts, as the tool serves them.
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
#include "presentation/KVPPTManager.h"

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
    // Passwords that no log line holds by chance, as digits may (a port of the system's choice, 34321).
    const std::string right = "tulip", wrong = "daisy";
    const struct {
        std::optional<std::string> displayPassword;
        std::optional<std::string> given;
        bool locked;
        int result;
    } cases[] = {
        {std::nullopt, std::nullopt, false, 1},
        {right, right, false, 1},
        {right, wrong, false, 0},
        {right, std::nullopt, false, 0},
        {std::nullopt, std::nullopt, true, 2},
        {right, wrong, true, 2},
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
        for (const auto& line : rig.lines.lines()) {
            EXPECT_EQ(line.find(right), std::string::npos) << line;
            EXPECT_EQ(line.find(wrong), std::string::npos) << line;
        }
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

// The app's clock moves only when the test moves it, so a loaded machine's scheduling cannot stretch the
// silence the app sees: each time the app has heard from the display at the clock's present time, the
// clock moves on by a third of the loss time. Twenty such moves span more than six loss times, and the app
// stays connected. With the display's heartbeats switched off the clock runs on, and the app finds the
// display lost.
TEST(SimulatedDisplay, HeartbeatsKeepTheAppConnectedUntilTheyAreSwitchedOff) {
    static constexpr double kLossTime = 0.5;
    constexpr double kStep = kLossTime / 3;
    auto now = std::make_shared<std::atomic<double>>(1000.0);
    auto options = named();
    options.heartbeatPeriod = 50ms;
    Rig rig(
        options,
        [](KVLinkConfig& config) {
            config.heartbeatPeriod = 50ms;
            config.heartbeatLossTime = KVLinkConfig::Seconds(kLossTime);
        },
        [now](KVNodeManager::Environment& environment) { environment.now = [now] { return now->load(); }; });
    ASSERT_EQ(rig.connect(), 1);
    const auto node = rig.nodeManager->connectedNode();
    ASSERT_TRUE(node);
    int heard = 0;
    ASSERT_TRUE(eventually(
        [&] {
            if (node->lastHeartbeatTime() == now->load()) {
                *now = now->load() + kStep;
                ++heard;
            }
            return heard >= 20;
        },
        30s));
    EXPECT_TRUE(rig.log.lines().empty());
    EXPECT_TRUE(rig.waitForLine("heartbeat [00 00]"));  // the app's own, logged

    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'h'));
    // A heartbeat still on its way when they were switched off only holds the loss back a moment.
    ASSERT_TRUE(eventually(
        [&] {
            *now = now->load() + kStep;
            const auto events = rig.log.lines();
            return std::find(events.begin(), events.end(), "close 3") != events.end();
        },
        30s));
    EXPECT_EQ(rig.log.lines(), std::vector<std::string>{"close 3"});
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
    manager->prepareServiceWithCompletionBlock(mirroringtest::startStagesWhenReady(manager));
    ASSERT_TRUE(eventually([&] { return decoder->decodedPictureCount() >= 10; }, 20s));
    EXPECT_EQ(manager->videoSize(), (KVMirroringManager::Size{320, 240}));
    EXPECT_EQ(rig.nodeManager->connectedNode()->resolution(), (KVNode::Size{320, 240}));
    EXPECT_TRUE(rig.hasLine(" screen size request {\"act\":3,\"cmd\":6}"));
    EXPECT_TRUE(rig.hasLine(" start streaming {\"act\":3,\"cmd\":0}"));
    EXPECT_TRUE(rig.hasLine("stream: connected to 127.0.0.1:" + std::to_string(service->boundPort())));

    // The stall key holds the stream back on its open connection; pressed again, the pictures go on.
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'p'));
    EXPECT_TRUE(rig.simulated->mirroring().isPaused());
    EXPECT_TRUE(rig.hasLine("screen stream stalled"));
    const auto beforeResume = rig.simulated->mirroring().picturesSent();
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'p'));
    EXPECT_TRUE(rig.hasLine("screen stream resumed"));
    ASSERT_TRUE(eventually([&] { return rig.simulated->mirroring().picturesSent() >= beforeResume + 5; }, 20s));
    EXPECT_EQ(rig.simulated->mirroring().connections(), 1u);

    // Stopping sends 3/1; the display ends its stream.
    manager->stopMirroringAndServices();
    manager->sequenceQueue().sync([] {});
    ASSERT_TRUE(rig.waitForLine("stream: closed after "));
    EXPECT_TRUE(rig.hasLine(" stop streaming {\"act\":3,\"cmd\":1}"));
    EXPECT_EQ(decoder->droppedUnitCount(), 0u);

    // Started again, the stream ends with the connection the display closes.
    const auto decoded = decoder->decodedPictureCount();
    manager->prepareServiceWithCompletionBlock(mirroringtest::startStagesWhenReady(manager));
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

namespace {

// What the app's presentation engine hears from the display, as text lines.
class RemoteAnswers : public KVWPSControlDelegate, public KVQuilletControlDelegate {
public:
    void didReceivedWPSMessage(bool success, const std::optional<std::string>& fileName) override {
        calls.add(std::string("wps ") + (success ? "yes " : "no ") + fileName.value_or("<none>"));
    }
    void didReceivedQuilletMessage(bool success) override { calls.add(success ? "whiteboard yes" : "whiteboard no"); }
    sessiontest::CallLog calls;
};

}  // namespace

// WPS and whiteboard starts from the connected app are answered as set (the keys switch the answer),
// echoing the start's seq; pages and the WPS stop move what the display shows, each step logged.
TEST(SimulatedDisplay, PresentationStartsAreAnsweredAsSetAndPagesAreFollowed) {
    auto options = named();
    options.presentations.wpsFileName = "Cours 2.docx";
    Rig rig(options);
    ASSERT_EQ(rig.connect(), 1);
    auto engine = KVPPTManager::create(rig.nodeManager);
    auto answers = std::make_shared<RemoteAnswers>();
    engine->setWpsDelegate(answers);
    engine->setQuilletDelegate(answers);
    auto waitForCall = [&](const std::string& call) {
        return eventually([&] {
            const auto all = answers->calls.lines();
            return std::find(all.begin(), all.end(), call) != all.end();
        });
    };
    using Remote = kvtest::FakeDisplayRemoteShows::Remote;
    auto& remotes = rig.simulated->presentations();

    engine->sendStartWPSMessage();  // seq 1
    ASSERT_TRUE(waitForCall("wps yes Cours 2.docx"));
    EXPECT_TRUE(rig.waitForLine("WPS: started (seq 1), showing \"Cours 2.docx\", page 1"));
    engine->sendDoNextWPSSlideMessage();
    ASSERT_TRUE(rig.waitForLine("WPS: next page, showing \"Cours 2.docx\", page 2"));
    engine->sendStopWPSMessage();
    ASSERT_TRUE(rig.waitForLine("WPS: stopped"));
    EXPECT_FALSE(remotes.state(Remote::WPS).running);

    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'w'));  // refused
    EXPECT_TRUE(rig.hasLine("WPS starts are answered: fail"));
    engine->sendStartWPSMessage();
    ASSERT_TRUE(waitForCall("wps no <none>"));
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'w'));  // not answered
    engine->sendStartWPSMessage();
    ASSERT_TRUE(rig.waitForLine("WPS: start not answered (seq 5)"));

    engine->sendStartQuilletMessage();  // seq 6
    ASSERT_TRUE(waitForCall("whiteboard yes"));
    // Each command goes on a connection of its own, so the next is awaited before the previous is sent.
    engine->sendDoNextQuilletSlideMessage();
    ASSERT_TRUE(eventually([&] { return remotes.state(Remote::Quillet).page == 2; }));
    engine->sendDoPrevQuilletSlideMessage();
    ASSERT_TRUE(eventually([&] {
        const auto all = rig.lines.lines();
        return std::count_if(all.begin(), all.end(), [](auto& l) { return l.find("whiteboard: ") == 0; }) == 3;
    }));
    EXPECT_EQ(remotes.state(Remote::Quillet).page, 1);
    EXPECT_EQ(answers->calls.lines().size(), 3u);  // the silent start got nothing
}

// Only the connected app is answered.
TEST(SimulatedDisplay, PresentationStartsFromAnAppThatIsNotConnectedAreNotAnswered) {
    Rig rig(named());
    auto node = rig.discover();
    ASSERT_TRUE(node);
    rig.nodeManager->setConnectedNode(node);  // the app thinks so; the display never verified it
    auto engine = KVPPTManager::create(rig.nodeManager);
    engine->sendStartWPSMessage();
    ASSERT_TRUE(rig.waitForLine("WPS: ignored: 127.0.0.1 is not the connected app"));
    EXPECT_EQ(rig.simulated->presentations().state(kvtest::FakeDisplayRemoteShows::Remote::WPS).starts, 0u);
}

namespace {

// The slide-show feedback as text lines.
class SlideShowAnswers : public KVPPTControlDelegate {
public:
    void onPlayFeedbackWithfuid(const std::optional<std::string>& fuid, const std::optional<std::string>&, uint64_t total,
                                uint64_t page, int action) override {
        calls.add("play " + fuid.value_or("<none>") + " " + std::to_string(page) + "/" + std::to_string(total) + " " +
                  std::to_string(action));
    }
    void onStopFeedback() override { calls.add("stopped"); }
    void onErrorFeedback(const KVError&) override { calls.add("error"); }
    void onReadyThumbnailWithFuid(const std::optional<std::string>& fuid, uint64_t total, const std::optional<std::string>&,
                                  double w, double h) override {
        calls.add("ready " + fuid.value_or("<none>") + " " + std::to_string(total) + " " +
                  std::to_string(static_cast<int>(w)) + "x" + std::to_string(static_cast<int>(h)));
    }
    void didGetPPTFullScreenWidth(int64_t, int64_t) override {}
    void remoteNodeDidStartPlaying() override {}
    void remoteNodeDidStopPlaying() override { calls.add("display stopped"); }
    void remoteNodeDidTurnToPage(uint64_t page) override { calls.add("turned " + std::to_string(page)); }
    bool has(const std::string& call) const {
        const auto all = calls.lines();
        return std::find(all.begin(), all.end(), call) != all.end();
    }
    sessiontest::CallLog calls;
};

}  // namespace

// The slide show runs the deck it serves: a start shows the page it was left on, the images request is
// answered with the slide size, and the keys turn the page and end the show from the display's side.
TEST(SimulatedDisplay, SlideShowAnswersAndTurnsPagesByItself) {
    auto options = named();
    options.slideDeck = {.fuid = "deck42", .pages = 20, .slideWidth = 1600, .slideHeight = 900};
    Rig rig(options);
    ASSERT_EQ(rig.connect(), 1);
    auto engine = KVPPTManager::create(rig.nodeManager);
    auto answers = std::make_shared<SlideShowAnswers>();
    engine->setDelegate(answers);

    engine->sendStartPPTMessage();
    ASSERT_TRUE(eventually([&] { return answers->has("play deck42 1/20 1"); }));
    engine->sendGetThumbnailMessage();
    ASSERT_TRUE(eventually([&] { return answers->has("ready deck42 20 1600x900"); }));
    engine->sendDoNextSlideMessage();
    ASSERT_TRUE(eventually([&] { return answers->has("play deck42 2/20 2"); }));
    ASSERT_TRUE(rig.waitForLine("slide show: next, page 2 of 20"));

    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'n'));
    ASSERT_TRUE(eventually([&] { return answers->has("turned 3"); }));
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'v'));
    ASSERT_TRUE(eventually([&] { return answers->has("turned 2"); }));
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'e'));
    ASSERT_TRUE(eventually([&] { return answers->has("display stopped"); }));
    EXPECT_FALSE(rig.simulated->presentations().slideShowState().running);
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'n'));
    EXPECT_TRUE(rig.hasLine("slide show: not running"));

    // A new start resumes the page the show was left on.
    engine->sendStartPPTMessage();
    ASSERT_TRUE(eventually([&] { return answers->has("play deck42 2/20 1"); }));
}
