#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MirroringTestSupport.h"
#include "platform/system/Application.h"
#include "support/PortTakingNoConnection.h"
#include "support/StreamHeaders.h"

using mirroringtest::MirroringTest;
using platform::graphics::Point;
using platform::graphics::Size;
using namespace std::chrono_literals;

namespace {

// A display whose first stream, after the units `before`, declares pictures past the bound, and whose
// later streams are `clip`.
kvtest::StreamSource::Factory refusedFirstThen(const kvtest::StreamGenerator::Clip& clip,
                                               std::vector<std::vector<uint8_t>> before = {}) {
    for (const auto& unit : kvtest::streamDeclaring({.widthInMacroblocks = 1000, .heightInMapUnits = 1000})) {
        before.push_back(unit);
    }
    const auto refused = kvtest::StreamSource::picturesAlone(std::vector<std::vector<uint8_t>>{kvtest::joined(before)});
    const auto then = kvtest::StreamSource::clip(clip);
    auto streams = std::make_shared<std::atomic<int>>(0);
    return [=] { return streams->fetch_add(1) == 0 ? refused() : then(); };
}

}  // namespace

TEST(KVMirroringManagerPoint, ConvertsPicturePixelsToTheDisplaysSpace) {
    struct Case {
        std::string name;
        Point picture;
        Size video;
        Point expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"right and bottom edges", {1920, 1080}, {1920, 1080}, {65535, 65535}},
        {"centre", {960, 540}, {1920, 1080}, {32768, 32767.5}},
        {"top-left corner", {0, 0}, {1920, 1080}, {0, 0}},
        {"left of and above the picture", {-10, -0.5}, {1920, 1080}, {0, 0}},
        {"past the right and bottom", {5000, 2000}, {1920, 1080}, {65535, 65535}},
        {"just inside the right edge", {1919, 1079}, {1920, 1080}, {1919.0 / 1920 * 65536, 1079.0 / 1080 * 65535}},
        {"0 x 0 size, positive point", {10, 10}, {0, 0}, {65535, 65535}},
        {"0 x 0 size, zero point", {0, 0}, {0, 0}, {0, 0}},
        {"0 x 0 size, negative point", {-3, -3}, {0, 0}, {0, 0}},
        {"not a number", {nan, nan}, {1920, 1080}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Point p = KVMirroringManager::absolutePoint(c.picture, c.video);
        EXPECT_DOUBLE_EQ(p.x, c.expected.x);
        EXPECT_DOUBLE_EQ(p.y, c.expected.y);
    }
}

TEST_F(MirroringTest, PrepareAsksForTheSizeOncePerConnection) {
    build(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 2}), Size{1920, 1080});
    prepareAndStart();
    ASSERT_TRUE(runUntil([&] { return readyResults == 1; }));
    EXPECT_TRUE(manager->serviceReady());
    EXPECT_EQ(fake->sizeRequests(), 1u);
    EXPECT_EQ(app->nodeManager->connectedNode()->resolution(), (KVNode::Size{1920, 1080}));
    EXPECT_EQ(manager->handshakeState(), KVMirroringManager::kIdle);
    // The stream then gives the real size: the record and the sizes follow the picture.
    ASSERT_TRUE(runUntil([&] { return decoder->decodedPictureCount() >= 2; }));
    drain();
    EXPECT_EQ(app->nodeManager->connectedNode()->resolution(), (KVNode::Size{160, 96}));
    EXPECT_EQ(manager->videoSize(), (Size{160, 96}));
    EXPECT_EQ(decoder->videoSize(), (Size{160, 96}));

    // Again on the same connection: ready at once, nothing asked.
    prepareAndStart();
    ASSERT_TRUE(runUntil([&] { return readyResults == 2; }));
    EXPECT_EQ(fake->sizeRequests(), 1u);

    // After the connection closes the next prepare asks again.
    app->center.post(KVNodeManagerConnectionDidCloseNotification, {{"reason", 1}});
    EXPECT_FALSE(manager->serviceReady());
    drain();
    prepareAndStart();
    ASSERT_TRUE(runUntil([&] { return readyResults == 3; }));
    EXPECT_EQ(fake->sizeRequests(), 2u);
}

TEST_F(MirroringTest, SizeRepliesAsTheDisplaySendsThem) {
    KVMirroringConfig config = mirroringtest::fastConfig();
    config.videoParamsTimeout = 3s;  // short for the case without an answer; the answers come well before
    build(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 1}), std::nullopt, config);
    struct Case {
        std::string name;
        std::optional<nlohmann::json> reply;  // none: no answer
        Size expected;
    };
    const std::vector<Case> cases = {
        {"width and height", nlohmann::json{{"width", 1920}, {"height", 1080}}, {1920, 1080}},
        {"no height", nlohmann::json{{"width", 1280}}, {1280, 0}},
        {"numbers as text", nlohmann::json{{"width", "800"}, {"height", "600"}}, {800, 600}},
        {"no answer: 0 x 0 after the time-out", std::nullopt, {0, 0}},
    };
    std::mutex mutex;
    std::optional<nlohmann::json> reply;
    display.onJson(3, 6, [&](kvtest::FakeDisplay& d, const kvtest::FakeDisplay::Message&) {
        std::optional<nlohmann::json> r;
        {
            std::lock_guard lock(mutex);
            r = reply;
        }
        if (!r) return;
        nlohmann::json message = *r;
        message["act"] = 3;
        message["cmd"] = 20;
        d.sendTcp(kvtest::FakeDisplay::jsonEnvelope(message), app->endpoint().host, app->endpoint().tcpPort);
    });
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            reply = c.reply;
        }
        app->center.post(KVNodeManagerConnectionDidCloseNotification, {{"reason", 0}});  // not ready again
        std::atomic<bool> done{false};
        manager->prepareServiceWithCompletionBlock([&](bool ready) { done = ready; });
        ASSERT_TRUE(runUntil([&] { return done.load(); }));
        EXPECT_EQ(manager->videoSize(), c.expected);
        EXPECT_EQ(decoder->videoSize(), c.expected);
        EXPECT_EQ(app->nodeManager->connectedNode()->resolution(), (KVNode::Size{c.expected.width, c.expected.height}));
        ++round;
    }
    EXPECT_EQ(round, 4);
}

TEST_F(MirroringTest, ASizeReplyFromAnotherHostIsIgnored) {
    KVMirroringConfig config = mirroringtest::fastConfig();
    config.videoParamsTimeout = 0.5s;
    build(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 1}), std::nullopt, config);
    kvtest::FakeDisplay stranger({.bindAddress = "127.0.0.2"});
    ASSERT_TRUE(stranger.start());
    display.onJson(3, 6, [&](kvtest::FakeDisplay&, const kvtest::FakeDisplay::Message&) {
        stranger.sendTcp(kvtest::FakeDisplay::jsonEnvelope({{"act", 3}, {"cmd", 20}, {"width", 640}, {"height", 480}}),
                         app->endpoint().host, app->endpoint().tcpPort);
    });
    std::atomic<bool> done{false};
    manager->prepareServiceWithCompletionBlock([&](bool ready) { done = ready; });
    ASSERT_TRUE(runUntil([&] { return done.load(); }));
    EXPECT_EQ(manager->videoSize(), (Size{0, 0}));
    EXPECT_TRUE(manager->videoParams().is_null());
    stranger.stop();
}

TEST_F(MirroringTest, AStopCancelsAPrepareThatStillWaits) {
    KVMirroringConfig config = mirroringtest::fastConfig();
    config.videoParamsTimeout = 60s;  // the stop, not the time-out, must end the wait
    build(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 1}), std::nullopt, config);
    prepareAndStart();
    ASSERT_TRUE(runUntil([&] { return fake->sizeRequests() == 1; }));
    ASSERT_TRUE(runUntil([&] { return manager->handshakeState() == KVMirroringManager::kWaiting; }));
    manager->stopMirroringAndServices();
    ASSERT_TRUE(runUntil([&] { return preparedResults == 1; }, 10s));
    EXPECT_EQ(readyResults.load(), 0);
    drain();
    EXPECT_FALSE(manager->serviceReady());
    EXPECT_FALSE(manager->mirroring());
    EXPECT_FALSE(service->listening());
    ASSERT_TRUE(runUntil([&] { return fake->stopRequests() == 1; }, 10s));
    EXPECT_EQ(fake->startRequests(), 0u);  // nothing was started behind the stop
}

// A display that does not take the size request's connection, so that its send blocks for the link's
// connect time-out: a stop (from the background or a close) ends the waiting prepare at once and runs,
// instead of waiting behind that send on the sequence queue.
TEST_F(MirroringTest, AStopDoesNotWaitForASizeRequestTheDisplayDoesNotTake) {
    adjustLink = [](KVLinkConfig& link) { link.tcpConnectTimeout = 60s; };
    KVMirroringConfig config = mirroringtest::fastConfig();
    config.videoParamsTimeout = 60s;
    build(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 1}), std::nullopt, config);
    sessiontest::PortTakingNoConnection unanswering(display.tcpPort());
    ASSERT_TRUE(unanswering.ready());
    app->nodeManager->setConnectedNode(std::make_shared<KVNode>("Display", "DISPLAY-UID", unanswering.address()));
    manager->startRendering();
    prepareAndStart();
    ASSERT_TRUE(runUntil([&] { return manager->handshakeState() == KVMirroringManager::kWaiting; }));
    // The display takes connections again, so the stop's own message goes through at once.
    app->nodeManager->setConnectedNode(std::make_shared<KVNode>("Display", "DISPLAY-UID", display.bindAddress()));
    manager->stopMirroringAndServices();
    EXPECT_TRUE(runUntil([&] { return preparedResults == 1; }, 20s));
    EXPECT_EQ(readyResults.load(), 0);
    EXPECT_TRUE(runUntil([&] { return !renderer->isWorking() && fake->stopRequests() == 1; }, 20s));
    unanswering.close();
}

TEST_F(MirroringTest, EnteringTheBackgroundStopsEveryStage) {
    build(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 3}), Size{160, 96});
    prepareAndStart();
    ASSERT_TRUE(runUntil([&] { return decoder->decodedPictureCount() >= 3; }));
    EXPECT_TRUE(manager->mirroring());
    app->center.post(platform::system::kApplicationDidEnterBackgroundNotification);
    drain();
    EXPECT_FALSE(renderer->isWorking());
    EXPECT_FALSE(decoder->isWorking());
    EXPECT_FALSE(service->listening());
    EXPECT_FALSE(manager->mirroring());
    EXPECT_TRUE(runUntil([&] { return fake->stopRequests() == 1; }));
    // Back in the foreground the screen starts them again.
    prepareAndStart();
    ASSERT_TRUE(runUntil([&] { return fake->connections() == 2; }));
    EXPECT_TRUE(decoder->isWorking());
}

TEST_F(MirroringTest, TheListenerIsStartedAgainWhenItsAcceptFails) {
    build(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 1}), Size{160, 96});
    prepareAndStart();
    ASSERT_TRUE(runUntil([&] { return fake->connections() == 1; }));
    // The listening socket fails under the listener; its next accept, after the display's connection
    // ends, fails.
    ASSERT_EQ(shutdown(service->serverSocket(), SHUT_RDWR), 0);
    fake->stopStreaming();
    ASSERT_TRUE(runUntil([&] { return fake->startRequests() == 2; }));
    drain();
    EXPECT_TRUE(service->listening());
    EXPECT_TRUE(manager->mirroring());
    ASSERT_TRUE(runUntil([&] { return fake->connections() == 2; }));
}

TEST_F(MirroringTest, TheRestartKeepsDecoderAndRendererAndTheWatchdogsCount) {
    build(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 2}), Size{160, 96});
    prepareAndStart();
    ASSERT_TRUE(runUntil([&] { return decoder->decodedPictureCount() >= 2; }));
    const double lastUnit = service->lastDataArrivingTime();
    manager->restartMirroringAndServices();
    ASSERT_TRUE(runUntil([&] { return fake->startRequests() == 2; }));
    drain();
    EXPECT_EQ(fake->stopRequests(), 1u);
    EXPECT_TRUE(decoder->isWorking());
    EXPECT_TRUE(renderer->isWorking());
    EXPECT_TRUE(service->listening());
    EXPECT_GE(service->lastDataArrivingTime(), lastUnit);
    EXPECT_FALSE(service->restartTag());
}

TEST_F(MirroringTest, StopStartAndRestartAHundredTimesNeverHang) {
    build(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 4}), Size{160, 96});
    for (int i = 0; i < 100; ++i) {
        prepareAndStart();
        // Every third round lets the start happen before the restart and the stop.
        if (i % 3 == 0) {
            ASSERT_TRUE(runUntil([&] { return preparedResults == i + 1; }));
        }
        if (i % 2 == 0) manager->restartMirroringAndServices();
        if (i % 10 == 5) app->center.post(platform::system::kApplicationDidEnterBackgroundNotification);
        manager->stopMirroringAndServices();
    }
    drain();
    EXPECT_EQ(preparedResults.load(), 100);
    EXPECT_FALSE(manager->mirroring());
    EXPECT_FALSE(service->listening());
    EXPECT_FALSE(decoder->isWorking());
    EXPECT_FALSE(renderer->isWorking());
    // And it still works.
    prepareAndStart();
    const uint64_t before = decoder->decodedPictureCount();
    ASSERT_TRUE(runUntil([&] { return decoder->decodedPictureCount() >= before + 4; }));
}

TEST_F(MirroringTest, ADelayedStopIsCancelledByTheNextStart) {
    build(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 1}), Size{160, 96});
    const auto scheduled = std::chrono::steady_clock::now();
    manager->stopMirroringAndServicesAfterDelay(0.2);
    manager->startRendering();  // cancels the scheduled stop
    manager->stopMirroringAndServicesAfterDelay(0.5);
    ASSERT_TRUE(runUntil([&] { return fake->stopRequests() >= 1; }));
    // Only the second one ran, and not before its time.
    EXPECT_GE(std::chrono::steady_clock::now() - scheduled, 0.45s);
    drain();
    EXPECT_FALSE(renderer->isWorking());
    EXPECT_EQ(fake->stopRequests(), 1u);
}

TEST_F(MirroringTest, ADelayedStopOutlivedByItsManagerDoesNothing) {
    build(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 1}), Size{160, 96});
    manager->stopMirroringAndServicesAfterDelay(0.05);
    // The manager goes before the main queue has scheduled the stop.
    app->protocolHandler->unregisterActionHandlerForCategory(KVMirroringManager::kCategory);
    std::weak_ptr<KVMirroringManager> weak = manager;
    manager.reset();
    ASSERT_TRUE(weak.expired());
    std::atomic<bool> scheduled{false};
    platform::foundation::RunLoop::main().async([&] { scheduled = true; });
    ASSERT_TRUE(runUntil([&] { return scheduled.load(); }));
    EXPECT_EQ(fake->stopRequests(), 0u);
}

// A restart that the listener does not take, because the connection closed meanwhile, ends there: the next
// start, a new session's, begins a new stream, which a stream refused before does not hold back.
TEST_F(MirroringTest, ARestartAfterTheConnectionClosedLeavesTheNextStartANewStream) {
    build(refusedFirstThen(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 3})), Size{160, 96});
    prepareAndStart();
    ASSERT_TRUE(runUntil([&] { return service->isStreamRefused(); }));
    // The connection closes; the screen, seeing the stream stall, restarts it.
    app->center.post(KVNodeManagerConnectionDidCloseNotification, {{"reason", 1}});
    manager->restartMirroringAndServices();
    drain();
    EXPECT_FALSE(service->listening());
    EXPECT_FALSE(service->restartTag());
    // The next session's stream is served.
    prepareAndStart();
    EXPECT_TRUE(runUntil([&] { return decoder->decodedPictureCount() >= 3; }));
    EXPECT_FALSE(service->isStreamRefused());
}

// On a stream that begins anew, nothing before its first parameter set counts: the units a display sends
// before a first set that is refused neither announce the stream's beginning (which would take the
// mirroring screen's notice away) nor count as arrivals for the watchdog.
TEST_F(MirroringTest, UnitsBeforeARefusedFirstSetDoNotBeginTheStream) {
    build(refusedFirstThen(mirroringtest::makeClip({.width = 160, .height = 96, .frames = 1}),
                           {kvtest::accessUnitDelimiter(), kvtest::accessUnitDelimiter()}),
          Size{160, 96});
    std::atomic<int> begins{0};
    auto token = app->center.addObserver(KVMirroringServiceDataStreamBeginNotification,
                                         [&](const platform::foundation::Notification&) { ++begins; });
    service->setDataStreamBeginTag();
    prepareAndStart();
    ASSERT_TRUE(runUntil([&] { return service->isStreamRefused(); }));
    EXPECT_EQ(begins.load(), 0);
    EXPECT_EQ(service->unitCount(), 0u);
    EXPECT_TRUE(service->isDataStreamBegin());
}
