#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "FakeRendering.h"
#include "mirroring/KVDeclaredPictureSize.h"
#include "mirroring/KVMirroringService.h"
#include "mirroring/KVVideoDecoder.h"
#include "mirroring/KVVideoDecoding.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/DescriptorExhaustion.h"
#include "support/LogCapture.h"
#include "support/StreamGenerator.h"
#include "support/StreamHeaders.h"

using platform::foundation::NotificationCenter;
using platform::foundation::RunLoop;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

// A decoder stand-in that records the units it is given.
class RecordingDecoder : public KVVideoDecoding {
public:
    bool start() override { return true; }
    void stop() override {}
    bool isWorking() const override { return working.load(); }
    void screenshotCurrentFrameWithCompletionBlock(ScreenshotCompletion) override {}
    std::shared_ptr<KVVideoRendering> renderer() const override { return nullptr; }
    void setRenderer(std::weak_ptr<KVVideoRendering>) override {}
    Size videoSize() const override { return {}; }
    void setVideoSize(Size) override {}
    void enqueueData(Bytes unit) override {
        {
            std::lock_guard lock(mutex);
            units.push_back(std::move(unit));
        }
        changed.notify_all();
    }
    bool waitForUnits(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return units.size() >= count; });
    }
    std::vector<Bytes> received() {
        std::lock_guard lock(mutex);
        return units;
    }

    std::atomic<bool> working{true};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> units;
};

// A plain TCP client from a chosen loopback address.
class Client {
public:
    Client(uint16_t port, const char* from = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return connected_; }
    bool send(const uint8_t* data, size_t n) {
        while (n > 0) {
            const ssize_t w = ::send(fd_, data, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    bool send(const Bytes& bytes) { return send(bytes.data(), bytes.size()); }
    // True when the other side closed the connection within the deadline.
    bool closedByPeer() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) return false;
        char c;
        return recv(fd_, &c, 1, 0) <= 0;
    }
    void shutdownWrite() { shutdown(fd_, SHUT_WR); }

private:
    int fd_ = -1;
    bool connected_ = false;
};

struct ServiceFixture {
    NotificationCenter center;
    std::shared_ptr<RecordingDecoder> decoder = std::make_shared<RecordingDecoder>();
    std::atomic<double> now{100.0};
    std::string displayAddress = "127.0.0.1";
    std::shared_ptr<KVMirroringService> service;

    explicit ServiceFixture(KVMirroringConfig config = fastConfig()) {
        KVMirroringServiceEnvironment environment;
        environment.now = [this] { return now.load(); };
        environment.center = &center;
        environment.decoder = decoder;
        environment.displayAddress = [this]() -> std::optional<std::string> {
            if (displayAddress.empty()) return std::nullopt;
            return displayAddress;
        };
        service = KVMirroringService::create(0, config, environment);
    }
    static KVMirroringConfig fastConfig() {
        KVMirroringConfig config;
        config.watchdogInterval = platform::foundation::Seconds(0.01);
        return config;
    }
};

const Bytes kCode4{0, 0, 0, 1};

Bytes unitStream(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        out.insert(out.end(), kCode4.begin(), kCode4.end());
        out.push_back(0x41);
        out.push_back(static_cast<uint8_t>(i));
    }
    out.insert(out.end(), kCode4.begin(), kCode4.end());
    out.push_back(0x09);
    return out;
}

}  // namespace

TEST(KVMirroringService, CutsTheDisplaysStreamIntoUnitsForTheDecoder) {
    ServiceFixture f;
    kvtest::StreamGenerator generator({.width = 160, .height = 96, .frames = 5});
    auto clip = generator.generate();
    ASSERT_TRUE(clip);
    auto expected = kvtest::splitAnnexB(clip->bytes);
    expected.pop_back();  // the last unit waits for a start code that never comes

    ASSERT_TRUE(f.service->start());
    EXPECT_TRUE(f.service->listening());
    ASSERT_NE(f.service->boundPort(), 0);
    Client display(f.service->boundPort());
    ASSERT_TRUE(display.connected());
    std::mt19937 random(3);
    for (size_t at = 0; at < clip->bytes.size();) {
        const size_t n = std::min<size_t>(1 + random() % 3000, clip->bytes.size() - at);
        ASSERT_TRUE(display.send(clip->bytes.data() + at, n));
        at += n;
    }
    ASSERT_TRUE(f.decoder->waitForUnits(expected.size()));
    EXPECT_EQ(f.decoder->received(), expected);
    f.service->stop();
    EXPECT_FALSE(f.service->listening());
    EXPECT_EQ(f.service->threadState(), KVMirroringService::kEnded);
    EXPECT_EQ(f.service->serverSocket(), -1);
    EXPECT_EQ(f.service->clientSocket(), -1);
    EXPECT_FALSE(f.service->isCheckingDataStreamStatus());
}

TEST(KVMirroringService, AcceptsOnlyTheConnectedDisplay) {
    ServiceFixture f;
    f.displayAddress = "127.0.0.2";
    ASSERT_TRUE(f.service->start());
    {
        Client stranger(f.service->boundPort(), "127.0.0.1");
        ASSERT_TRUE(stranger.connected());
        EXPECT_TRUE(stranger.closedByPeer());
    }
    {
        f.displayAddress.clear();  // nothing connected: nobody is accepted
        Client anyone(f.service->boundPort(), "127.0.0.2");
        EXPECT_TRUE(anyone.closedByPeer());
    }
    EXPECT_EQ(f.service->refusedConnectionCount(), 2u);
    f.displayAddress = "127.0.0.2";
    Client display(f.service->boundPort(), "127.0.0.2");
    ASSERT_TRUE(display.send(unitStream(3)));
    ASSERT_TRUE(f.decoder->waitForUnits(3));
    EXPECT_EQ(f.service->refusedConnectionCount(), 2u);
}

// Any host may connect to the stream port as often as it likes: refused connections are logged at most once
// a second (a line each would be 3,000 lines in 0.3 s), and every connection is still refused and counted.
TEST(KVMirroringService, RefusedConnectionsAreAllCountedAndLoggedAtMostOnceASecond) {
    ServiceFixture f;
    f.displayAddress = "127.0.0.2";
    ASSERT_TRUE(f.service->start());
    constexpr uint64_t kConnections = 300;
    const auto captured = kvtest::captureLogLines("mirroring service refused a connection", [&] {
        for (uint64_t i = 0; i < kConnections; ++i) {
            Client stranger(f.service->boundPort(), "127.0.0.1");
            if (!stranger.connected() || !stranger.closedByPeer()) {
                ADD_FAILURE() << "connection " << i << " was not refused";
                return;
            }
        }
    });
    EXPECT_EQ(f.service->refusedConnectionCount(), kConnections);
    ASSERT_FALSE(captured.lines.empty());
    EXPECT_LE(captured.lines.size(), captured.allowedPerSecond());
}

TEST(KVMirroringService, ServesTheNextConnectionAndKeepsTheUnfinishedUnit) {
    ServiceFixture f;
    ASSERT_TRUE(f.service->start());
    {
        Client first(f.service->boundPort());
        ASSERT_TRUE(first.send(Bytes{0, 0, 0, 1, 0x41, 0x01, 0, 0, 0, 1, 0x41}));  // second unit unfinished
        ASSERT_TRUE(f.decoder->waitForUnits(1));
    }  // the display closes
    Client second(f.service->boundPort());
    ASSERT_TRUE(second.send(Bytes{0x02, 0, 0, 1, 0x09}));
    ASSERT_TRUE(f.decoder->waitForUnits(2));
    EXPECT_EQ(f.decoder->received()[1], (Bytes{0, 0, 0, 1, 0x41, 0x02}));
}

TEST(KVMirroringService, DropsUnitsWhileTheDecoderIsNotWorkingButCountsThem) {
    ServiceFixture f;
    f.decoder->working = false;
    std::atomic<int> begins{0};
    auto token = f.center.addObserver(KVMirroringServiceDataStreamBeginNotification,
                                      [&](const platform::foundation::Notification&) { ++begins; });
    f.service->setDataStreamBeginTag();
    ASSERT_TRUE(f.service->start());
    f.now = 150.0;
    Client display(f.service->boundPort());
    ASSERT_TRUE(display.send(unitStream(4)));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return f.service->unitCount() == 4; }, 20s));
    EXPECT_TRUE(f.decoder->received().empty());
    EXPECT_EQ(f.service->lastDataArrivingTime(), 150.0);
    EXPECT_EQ(begins.load(), 1);  // once, for the first unit
    EXPECT_FALSE(f.service->isDataStreamBegin());
}

TEST(KVMirroringService, StartTwiceAndStopWithoutAListener) {
    ServiceFixture f;
    f.service->stop();  // nothing runs: at once
    ASSERT_TRUE(f.service->start());
    EXPECT_FALSE(f.service->start());  // already running
    f.service->stop();
    f.service->stop();
    // A port taken by someone else: the set-up fails cleanly.
    ASSERT_TRUE(f.service->start());
    auto other = KVMirroringService::create(f.service->boundPort(), ServiceFixture::fastConfig(), {});
    EXPECT_FALSE(other->start());
    EXPECT_EQ(other->threadState(), KVMirroringService::kEnded);
}

// A restart whose start fails (the port taken meanwhile) ends with it: the next start begins a new stream.
TEST(KVMirroringService, ARestartWhoseStartFailsLeavesTheNextStartANewStreams) {
    ServiceFixture f;
    ASSERT_TRUE(f.service->start());
    auto other = KVMirroringService::create(f.service->boundPort(), ServiceFixture::fastConfig(), {});
    other->setRestartTag();
    EXPECT_FALSE(other->start());
    EXPECT_FALSE(other->restartTag());
}

TEST(KVMirroringService, AnAcceptFailureEndsTheListenerAndTellsTheObservers) {
    ServiceFixture f;
    std::mutex mutex;
    std::vector<std::pair<bool, bool>> changes;
    auto token = f.service->addListeningObserver([&](bool now, bool old) {
        std::lock_guard lock(mutex);
        changes.emplace_back(now, old);
    });
    ASSERT_TRUE(f.service->start());
    // Break the listening socket under the listener, as a failing network would.
    ASSERT_EQ(shutdown(f.service->serverSocket(), SHUT_RDWR), 0);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return f.service->threadState() == KVMirroringService::kEnded; }, 20s));
    EXPECT_FALSE(f.service->listening());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(changes, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
    }
    // A new start reaps the ended thread and listens again.
    ASSERT_TRUE(f.service->start());
    Client display(f.service->boundPort());
    ASSERT_TRUE(display.send(unitStream(1)));
    EXPECT_TRUE(f.decoder->waitForUnits(1));
}

// With the process out of descriptors (any host can cause it by opening connections), accept fails with
// "Too many open files": the listener pauses and goes on, and takes the display's connection once a
// descriptor is free again.
TEST(KVMirroringService, RunningOutOfDescriptorsDoesNotEndTheListener) {
    ServiceFixture f;
    auto& loop = RunLoop::main();
    ASSERT_TRUE(f.service->start());
    const uint16_t port = f.service->boundPort();
    // Once beforehand while there are descriptors (the sanitizers need some the first time they check a
    // type): a connection that sends a unit and leaves.
    {
        Client display(port);
        ASSERT_TRUE(display.send(unitStream(1)));
        ASSERT_TRUE(f.decoder->waitForUnits(1));
    }
    ASSERT_TRUE(loop.runUntil([&] { return f.service->clientSocket() < 0; }, 20s));
    loop.drain();  // the watchdog's timer is made here

    const int late = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(late, 0);
    {
        kvtest::DescriptorExhaustion exhaustion(16);
        ASSERT_TRUE(exhaustion.lowered());
        exhaustion.takeTheRest();
        sockaddr_in listener{};
        listener.sin_family = AF_INET;
        listener.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &listener.sin_addr);
        ASSERT_EQ(connect(late, reinterpret_cast<const sockaddr*>(&listener), sizeof listener), 0);
        ASSERT_TRUE(loop.runUntil([&] { return f.service->acceptPauseCount() > 0 || !f.service->listening(); }, 20s));
    }
    EXPECT_TRUE(f.service->listening());
    const Bytes stream = unitStream(3);
    ASSERT_EQ(send(late, stream.data(), stream.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stream.size()));
    EXPECT_TRUE(f.decoder->waitForUnits(4));
    close(late);
    f.service->stop();
}

TEST(KVMirroringService, StopAndStartAHundredTimesWithTheDisplaySending) {
    ServiceFixture f;
    ASSERT_TRUE(f.service->start());
    const uint16_t port = f.service->boundPort();
    f.service->stop();
    KVMirroringConfig config = ServiceFixture::fastConfig();
    auto service = KVMirroringService::create(port, config,
                                              {.now = {}, .center = &f.center, .runLoop = nullptr,
                                               .decoder = f.decoder,
                                               .displayAddress = [] { return std::optional<std::string>("127.0.0.1"); }});
    std::atomic<bool> done{false};
    std::thread display([&] {
        const Bytes stream = unitStream(50);
        while (!done) {
            Client client(port);
            if (client.connected()) client.send(stream);
        }
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(service->start()) << "round " << i;
        service->stop();
        ASSERT_EQ(service->threadState(), KVMirroringService::kEnded);
        ASSERT_EQ(service->serverSocket(), -1);
    }
    done = true;
    display.join();
}

TEST(KVMirroringService, TheWatchdogReportsAStallEachTickAndTheReturnOnce) {
    ServiceFixture f;
    std::mutex mutex;
    std::vector<std::string> seen;  // "delay:<seconds>" or "normal"
    std::vector<platform::foundation::ObserverToken> tokens;
    tokens.push_back(f.center.addObserver(KVMirroringServiceDataStreamDelayedNotification,
                                          [&](const platform::foundation::Notification& n) {
                                              EXPECT_TRUE(RunLoop::main().isCurrent());
                                              std::lock_guard lock(mutex);
                                              seen.push_back("delay:" + std::to_string(n.userInfo["delay"].get<double>()));
                                          }));
    tokens.push_back(f.center.addObserver(KVMirroringServiceDataStreamBackToNormalNotification,
                                          [&](const platform::foundation::Notification&) {
                                              std::lock_guard lock(mutex);
                                              seen.push_back("normal");
                                          }));
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    const auto last = [&] {
        std::lock_guard lock(mutex);
        return seen.empty() ? std::string() : seen.back();
    };
    // Negative checks call the tick directly instead of waiting for the timer.
    const auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) f.service->checkDataStreamStatus();
    };

    f.service->startCheckingDataStreamStatus();  // the delay counts from now (100)
    f.now = 103.0;
    ticks(3);
    EXPECT_EQ(count(), 0u);  // 3.0 s is not more than 3.0
    f.now = 103.5;
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return count() >= 1; }, 10s));
    EXPECT_EQ(last(), "delay:3.500000");
    f.now = 104.5;
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return last() == "delay:4.500000"; }, 10s));

    // A restart during the delay: the delay keeps counting from the last unit.
    f.service->stopCheckingDataStreamStatus();
    f.service->setRestartTag();
    f.service->startCheckingDataStreamStatus();
    EXPECT_FALSE(f.service->restartTag());
    f.now = 105.5;
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return last() == "delay:5.500000"; }, 10s));

    // Units again: BackToNormal at the next tick, once.
    const Bytes units = unitStream(2);
    f.service->didReceiveMirroringData(units.data(), units.size());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return last() == "normal"; }, 10s));
    const size_t afterNormal = count();
    ticks(5);
    EXPECT_EQ(count(), afterNormal);
    EXPECT_FALSE(f.service->hasReportedDelay());

    // Without the restart tag a new watchdog starts afresh.
    f.service->stopCheckingDataStreamStatus();
    f.now = 200.0;
    f.service->startCheckingDataStreamStatus();
    ticks(3);
    EXPECT_EQ(count(), afterNormal);
    f.service->stopCheckingDataStreamStatus();
}

// A listener feeding a real decoder, which hands its pictures to a recording renderer; the listener reads
// the test's clock.
struct DecodingPipeline {
    explicit DecodingPipeline(KVMirroringConfig config = ServiceFixture::fastConfig()) : DecodingPipeline(config, config) {}
    DecodingPipeline(KVMirroringConfig config, KVMirroringConfig decoderConfig) {
        decoder = KVVideoDecoder::create(decoderConfig);
        decoder->setRenderer(renderer);
        KVMirroringServiceEnvironment environment;
        environment.now = [this] { return now.load(); };
        environment.center = &center;
        environment.decoder = decoder;
        environment.displayAddress = []() -> std::optional<std::string> { return "127.0.0.1"; };
        service = KVMirroringService::create(0, config, environment);
    }
    ~DecodingPipeline() {
        service->stop();
        decoder->stop();
    }
    bool start() { return decoder->start() && service->start(); }

    std::atomic<double> now{100.0};
    NotificationCenter center;
    std::shared_ptr<FakeRendering> renderer = std::make_shared<FakeRendering>();
    std::shared_ptr<KVVideoDecoder> decoder;
    std::shared_ptr<KVMirroringService> service;
};

// While the decoder's queue is full the listener stops reading: the display's bytes wait in TCP's
// buffers and no unit is dropped (dropping a unit would spoil every picture up to the next key picture).
TEST(KVMirroringService, AFullDecoderQueueStopsTheReadingAndLosesNoUnit) {
    kvtest::StreamGenerator generator({.width = 160, .height = 96, .frames = 40});
    auto clip = generator.generate();
    ASSERT_TRUE(clip);
    KVMirroringConfig config = ServiceFixture::fastConfig();
    config.maxQueuedUnits = 4;
    DecodingPipeline p(config);
    FirstFrameHold hold(*p.renderer);  // the decoder is stuck on its first picture
    auto& decoder = p.decoder;
    auto& renderer = p.renderer;
    auto& service = p.service;
    ASSERT_TRUE(decoder->start());
    ASSERT_TRUE(service->start());
    Client display(service->boundPort());
    ASSERT_TRUE(display.connected());
    ASSERT_TRUE(display.send(clip->bytes));
    ASSERT_TRUE(display.send(kvtest::accessUnitDelimiter()));  // ends the last picture

    ASSERT_TRUE(hold.waitUntilHeld());
    RunLoop::main().runUntil([&] { return decoder->queuedUnitCount() >= 4; }, 20s);
    ASSERT_EQ(decoder->queuedUnitCount(), 4u);
    // Cut so far: the units the decoder took until its first picture came out (the parameter sets and a
    // picture or two), the four queued and the one waiting for room; no more while the decoder is stuck.
    const size_t units = kvtest::splitAnnexB(clip->bytes).size();
    EXPECT_LE(service->unitCount(), 4u + 4 + 1);
    EXPECT_LT(service->unitCount(), units);

    hold.release();
    EXPECT_TRUE(renderer->waitForFrames(40));
    EXPECT_EQ(service->unitCount(), units);
    EXPECT_EQ(decoder->droppedUnitCount(), 0u);
    EXPECT_EQ(decoder->decodedPictureCount(), 40u);
    EXPECT_LE(decoder->maxQueuedUnits(), 4u);
    service->stop();
    decoder->stop();
}

// A listener waiting for room ends with a stop.
TEST(KVMirroringService, AStopEndsAWaitForRoom) {
    KVMirroringConfig config = ServiceFixture::fastConfig();
    config.maxQueuedUnits = 1;
    DecodingPipeline p(config);
    FirstFrameHold hold(*p.renderer);  // the decoder is stuck on its first picture
    auto& decoder = p.decoder;
    auto& service = p.service;
    ASSERT_TRUE(decoder->start());
    ASSERT_TRUE(service->start());
    kvtest::StreamGenerator generator({.width = 160, .height = 96, .frames = 10});
    auto clip = generator.generate();
    ASSERT_TRUE(clip);
    Client display(service->boundPort());
    ASSERT_TRUE(display.send(clip->bytes));
    RunLoop::main().runUntil([&] { return decoder->maxQueuedUnits() >= 1; }, 20s);
    ASSERT_EQ(decoder->maxQueuedUnits(), 1u);
    service->stop();
    EXPECT_EQ(service->threadState(), KVMirroringService::kEnded);
    hold.release();
    decoder->stop();
}

// The most memory the process has held so far, in KiB.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

const Bytes& kDelimiter = kvtest::accessUnitDelimiter();

// A display's stream whose parameter set declares pictures past the bound (16000 × 16000: the decoder
// would take 1.2 GiB for them) is refused: from that unit on nothing of it reaches the decoder or counts
// as an arrival, no memory is taken for it, the listener closes its connection and says why once, and
// the watchdog reports the stall, so that the mirroring screen restarts the stream. The display's next
// connections are closed at once, whatever they carry before the set (an access unit delimiter here), so
// that no unit of the refused stream counts as one, also after a restart; when the stream begins anew,
// the display is served as usual.
TEST(KVMirroringService, AStreamDeclaringPicturesPastTheBoundIsRefusedUntilItBeginsAnew) {
    kvtest::StreamGenerator generator({.width = 160, .height = 96, .frames = 5});
    const auto clip = generator.generate();
    ASSERT_TRUE(clip);
    const size_t clipUnits = kvtest::splitAnnexB(clip->bytes).size();
    const Bytes huge = kvtest::joined(kvtest::streamDeclaring({.widthInMacroblocks = 1000, .heightInMapUnits = 1000}));

    DecodingPipeline p;
    std::atomic<int> delays{0};
    auto token = p.center.addObserver(KVMirroringServiceDataStreamDelayedNotification,
                                      [&](const platform::foundation::Notification&) { ++delays; });
    ASSERT_TRUE(p.start());
    {
        Client display(p.service->boundPort());
        ASSERT_TRUE(display.send(clip->bytes));
        ASSERT_TRUE(p.renderer->waitForFrames(4));  // the fifth waits for the start code after it
        const long peakBefore = peakResidentKiB();
        const auto captured = kvtest::captureLogLines("mirroring stream refused", [&] {
            ASSERT_TRUE(display.send(huge));
            EXPECT_TRUE(display.closedByPeer());
        });
        EXPECT_EQ(captured.lines.size(), 1u);
        EXPECT_EQ(p.service->unitCount(), clipUnits);  // the clip's last unit, ended by the refused one
        ASSERT_TRUE(p.renderer->waitForFrames(5));
        EXPECT_LT(peakResidentKiB() - peakBefore, 64 * 1024);
    }
    EXPECT_TRUE(p.service->isStreamRefused());
    p.now = 102.0;
    {
        // The stream restarted: the display's new connection, a delimiter first, is closed at once. (So
        // the display's sends may already fail.)
        Client display(p.service->boundPort());
        if (display.send(kDelimiter)) display.send(huge);
        EXPECT_TRUE(display.closedByPeer());
    }
    EXPECT_EQ(p.service->refusedStreamConnectionCount(), 1u);
    EXPECT_EQ(p.service->unitCount(), clipUnits);
    EXPECT_EQ(p.service->lastDataArrivingTime(), 100.0);
    EXPECT_EQ(delays.load(), 0);
    p.now = 110.0;
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return delays.load() > 0; }, 30s));

    // The mirroring screen shown again begins the stream anew; a restart does not.
    p.service->stop();
    p.service->setRestartTag();
    ASSERT_TRUE(p.service->start());
    EXPECT_TRUE(p.service->isStreamRefused());
    p.service->stop();
    ASSERT_TRUE(p.service->start());
    EXPECT_FALSE(p.service->isStreamRefused());
    Client again(p.service->boundPort());
    ASSERT_TRUE(again.send(clip->bytes));
    EXPECT_TRUE(p.renderer->waitForFrames(9));
    EXPECT_EQ(p.service->unitCount(), 2 * clipUnits - 1);
    EXPECT_EQ(p.service->lastDataArrivingTime(), 110.0);
    p.service->stop();
    p.decoder->stop();
    EXPECT_EQ(p.decoder->decodedPictureCount(), 9u);
}

// Should a set get past the listener's reading, the decoder refuses its pictures when it learns their
// size, and the listener refuses the stream from then on as if it had refused the set itself.
TEST(KVMirroringService, AStreamWhosePicturesTheDecoderRefusesIsRefused) {
    kvtest::StreamGenerator generator({.width = 320, .height = 240, .frames = 3});
    const auto clip = generator.generate();
    ASSERT_TRUE(clip);
    KVMirroringConfig listening = ServiceFixture::fastConfig();
    KVMirroringConfig decoding = listening;
    decoding.maxPictureMacroblocks = 299;  // 320 x 240 is 300 macroblocks: the decoder alone refuses it
    DecodingPipeline p(listening, decoding);
    ASSERT_TRUE(p.start());
    Client display(p.service->boundPort());
    ASSERT_TRUE(display.send(clip->bytes));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return p.decoder->refusedPictureSizeCount() > 0; }, 20s));
    ASSERT_TRUE(display.send(clip->bytes));  // the display goes on: the next unit finds the stream refused
    EXPECT_TRUE(display.closedByPeer());
    EXPECT_TRUE(p.service->isStreamRefused());
    EXPECT_EQ(p.renderer->frameCount(), 0u);
    Client next(p.service->boundPort());
    EXPECT_TRUE(next.closedByPeer());
    EXPECT_EQ(p.service->refusedStreamConnectionCount(), 1u);
}

// A real encoder's stream whose parameter set lacks its last bytes, inside its VUI: the decoder reads the
// set again allowing the read past its end and decodes every picture, and so does the pipeline.
TEST(KVMirroringService, AStreamWhoseSetIsCutShortInsideItsVUIIsDecoded) {
    const auto clip = kvtest::StreamGenerator({.width = 160, .height = 96, .frames = 3}).generate();
    ASSERT_TRUE(clip);
    for (ptrdiff_t less = 1; less <= 3; ++less) {
        SCOPED_TRACE(less);
        auto units = kvtest::splitAnnexB(clip->bytes);
        for (Bytes& unit : units) {
            if (KVDeclaredPictureSize::read(unit.data(), unit.size())) unit.erase(unit.end() - less, unit.end());
        }
        units.push_back(kDelimiter);
        DecodingPipeline p;
        ASSERT_TRUE(p.start());
        Client display(p.service->boundPort());
        ASSERT_TRUE(display.send(kvtest::joined(units)));
        EXPECT_TRUE(p.renderer->waitForFrames(3));
        EXPECT_FALSE(p.service->isStreamRefused());
        EXPECT_EQ(p.service->readParameterSetCount(), 1u);
    }
}

// Real encoders' streams of several profiles and sizes, up to the largest pictures H.264's levels allow in
// either orientation, are let through and decoded at their size.
TEST(KVMirroringService, StreamsOfEveryProfileUpToTheLevelsLargestPicturesAreDecodedAtTheirSize) {
    const kvtest::StreamGenerator::Options streams[] = {
        {.width = 800, .height = 480, .frames = 3, .profile = "baseline"},
        {.width = 1280, .height = 720, .frames = 4, .bFrames = 2, .profile = "main"},
        {.width = 1920, .height = 1080, .frames = 2, .profile = "high"},
        {.width = 640, .height = 360, .frames = 2, .pixelFormat = AV_PIX_FMT_YUV420P10LE, .profile = "high10"},
        {.width = 640, .height = 360, .frames = 2, .pixelFormat = AV_PIX_FMT_YUV422P, .profile = "high422"},
        {.width = 640, .height = 360, .frames = 2, .pixelFormat = AV_PIX_FMT_YUV444P, .profile = "high444"},
        {.width = 8192, .height = 4352, .frames = 1, .qp = 40},
        {.width = 4352, .height = 8192, .frames = 1, .qp = 40},
    };
    for (const auto& o : streams) {
        SCOPED_TRACE(std::to_string(o.width) + "x" + std::to_string(o.height) + " " + o.profile);
        std::string error;
        const auto clip = kvtest::StreamGenerator(o).generate(&error);
        ASSERT_TRUE(clip) << error;
        DecodingPipeline p;
        ASSERT_TRUE(p.start());
        Client display(p.service->boundPort());
        ASSERT_TRUE(display.send(clip->bytes));
        ASSERT_TRUE(display.send(kDelimiter));
        // (The decoder holds back pictures that B pictures come before.)
        ASSERT_TRUE(p.renderer->waitForFrames(static_cast<size_t>(o.frames - o.bFrames), 60s));
        EXPECT_FALSE(p.service->isStreamRefused());
        EXPECT_EQ(p.decoder->refusedPictureSizeCount(), 0u);
        std::lock_guard lock(p.renderer->mutex);
        for (const auto& frame : p.renderer->frames) {
            EXPECT_EQ(frame->width(), o.width);
            EXPECT_EQ(frame->height(), o.height);
        }
    }
}

// The units waiting for the decoder are bounded in bytes too: a display that sends large slices faster
// than they are decoded finds the listener waiting, with the bytes queued under the bound, and no unit is
// lost.
TEST(KVMirroringService, LargeSlicesFasterThanTheDecoderKeepTheQueuedBytesUnderTheBound) {
    kvtest::StreamGenerator generator({.width = 160, .height = 96, .frames = 1});
    const auto clip = generator.generate();
    ASSERT_TRUE(clip);
    KVMirroringConfig config = ServiceFixture::fastConfig();
    config.maxQueuedBytes = 1024 * 1024;
    DecodingPipeline p(config);
    FirstFrameHold hold(*p.renderer);  // the decoder is held on its first picture
    ASSERT_TRUE(p.start());
    Client display(p.service->boundPort());
    ASSERT_TRUE(display.send(clip->bytes));
    ASSERT_TRUE(display.send(kDelimiter));
    ASSERT_TRUE(hold.waitUntilHeld());
    const uint64_t before = p.service->unitCount();

    // Slices of noise, 256 KiB each (no zero byte, so no start code inside), sent from a thread: the
    // display's sends block once the listener stops reading.
    constexpr int kSlices = 40;
    std::mt19937 random(7);
    Bytes slices;
    for (int i = 0; i < kSlices; ++i) {
        slices.insert(slices.end(), {0, 0, 0, 1, 0x41});
        for (int b = 0; b < 256 * 1024; ++b) slices.push_back(static_cast<uint8_t>(1 + random() % 255));
    }
    slices.insert(slices.end(), kDelimiter.begin(), kDelimiter.end());
    std::thread sender([&] { display.send(slices); });
    // The listener takes units until the queue is full in bytes and waits: four slices queued, one
    // waiting for room.
    // (No assertion may end the test before the sender is joined.)
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return p.decoder->queuedUnitCount() >= 4; }, 20s));
    EXPECT_LE(p.service->unitCount(), before + 5);
    EXPECT_LE(p.decoder->maxQueuedBytes(), config.maxQueuedBytes);

    hold.release();
    sender.join();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return p.service->unitCount() == before + kSlices + 1; }, 60s));
    EXPECT_LE(p.decoder->maxQueuedBytes(), config.maxQueuedBytes);
    EXPECT_EQ(p.decoder->droppedUnitCount(), 0u);
}
