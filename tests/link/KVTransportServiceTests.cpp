#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>
#include <thread>

#include <dirent.h>

#include "link/KVSocketRequest.h"
#include "link/KVTCPSendControl.h"
#include "link/KVTransportService.h"
#include "link/LinkTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/DescriptorLimit.h"
#include "support/DescriptorExhaustion.h"
#include "support/PortTakingNoConnection.h"

using namespace linktest;

namespace {

Bytes frame(const Bytes& payload) {
    Bytes out{static_cast<uint8_t>((payload.size() + 2) >> 8), static_cast<uint8_t>((payload.size() + 2) & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<Bytes> payloads(RecordingTransportDelegate& recorder) {
    std::vector<Bytes> out;
    for (auto& message : recorder.messages.snapshot()) out.push_back(message.payload);
    return out;
}

// This process's sockets on the local TCP port: the listening one, or the accepted connections.
std::vector<int> socketsOn(uint16_t port, bool listening) {
    std::vector<int> found;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        int accepting = 0;
        socklen_t length = sizeof accepting;
        sockaddr_in address{};
        socklen_t addressLength = sizeof address;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && (accepting != 0) == listening &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
            found.push_back(fd);
        }
    }
    if (dir) closedir(dir);
    return found;
}

Bytes counting(size_t size) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        transport = KVTransportService::create(loopbackConfig());
        recorder = std::make_shared<RecordingTransportDelegate>();
        transport->setDelegate(recorder);
        ASSERT_TRUE(transport->start());
        ASSERT_NE(transport->boundTcpPort(), 0);
    }
    void TearDown() override { transport->stop(); }

    std::vector<Bytes> payloads() { return ::payloads(*recorder); }

    std::shared_ptr<KVTransportService> transport;
    std::shared_ptr<RecordingTransportDelegate> recorder;
};

// How the bytes of an accepted connection are cut into payloads: framing depends only on the lengths.
TEST_F(TransportTest, FramingTable) {
    struct Case {
        const char* name;
        std::vector<Bytes> writes;  // written one after another on one connection
        std::vector<Bytes> expected;
    };
    const Bytes a{0x01, 0x7B, 0x7D}, b{0x00, 0x10}, big = counting(200);
    Bytes both = frame(a);
    for (uint8_t byte : frame(b)) both.push_back(byte);
    std::vector<Bytes> byteByByte;
    for (uint8_t byte : frame(big)) byteByByte.push_back(Bytes{byte});
    const std::vector<Case> cases = {
        {"one frame", {frame(a)}, {a}},
        {"two frames in one segment", {both}, {a, b}},
        {"one frame over many segments", byteByByte, {big}},
        {"length split from payload", {Bytes{0x00}, Bytes{0x05, 0x01}, Bytes{0x7B, 0x7D}}, {a}},
        {"one-byte payload", {Bytes{0x00, 0x03, 0x42}}, {Bytes{0x42}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->messages.update([](auto& list) { list.clear(); });
        int fd = connectTcp(transport->boundTcpPort());
        ASSERT_GE(fd, 0);
        for (const auto& write : c.writes) ASSERT_TRUE(writeAll(fd, write));
        ASSERT_TRUE(recorder->waitForCount(c.expected.size()));
        close(fd);
        EXPECT_EQ(payloads(), c.expected);
        for (auto& message : recorder->messages.snapshot()) EXPECT_EQ(message.host, "127.0.0.1");
    }
}

// A length field below 3 announces no payload: that connection is closed, nothing is delivered, and the
// transport goes on serving others.
TEST_F(TransportTest, LengthBelowThreeClosesTheConnection) {
    for (uint8_t length : {0, 1, 2}) {
        SCOPED_TRACE(static_cast<int>(length));
        int fd = connectTcp(transport->boundTcpPort());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(writeAll(fd, Bytes{0x00, length, 0x01, 0x02}));
        EXPECT_TRUE(waitForClose(fd));
        close(fd);
    }
    int fd = connectTcp(transport->boundTcpPort());
    ASSERT_TRUE(writeAll(fd, frame({0x07})));
    ASSERT_TRUE(recorder->waitForCount(1));
    close(fd);
    EXPECT_EQ(payloads(), std::vector<Bytes>{Bytes{0x07}});
}

// A peer that sends and closes at once is still heard, with its host.
TEST_F(TransportTest, MessageOfAClosedPeerKeepsItsHost) {
    int fd = connectTcp(transport->boundTcpPort());
    ASSERT_TRUE(writeAll(fd, frame({0x01, 0x02})));
    close(fd);
    ASSERT_TRUE(recorder->waitForCount(1));
    auto messages = recorder->messages.snapshot();
    EXPECT_EQ(messages[0].payload, (Bytes{0x01, 0x02}));
    EXPECT_EQ(messages[0].host, "127.0.0.1");
}

// Several peers at once keep their own alternation of length and payload reads.
TEST_F(TransportTest, InterleavedPeersKeepTheirFrames) {
    int first = connectTcp(transport->boundTcpPort());
    int second = connectTcp(transport->boundTcpPort());
    Bytes one = frame({0xA1, 0xA2, 0xA3}), two = frame({0xB1});
    ASSERT_TRUE(writeAll(first, Bytes(one.begin(), one.begin() + 3)));
    ASSERT_TRUE(writeAll(second, two));
    ASSERT_TRUE(recorder->waitForCount(1));
    ASSERT_TRUE(writeAll(first, Bytes(one.begin() + 3, one.end())));
    ASSERT_TRUE(recorder->waitForCount(2));
    EXPECT_EQ(payloads(), (std::vector<Bytes>{{0xB1}, {0xA1, 0xA2, 0xA3}}));
    close(first);
    close(second);
}

// A started transport whose accepted connections stay until the test closes them (the frame time-out is
// not under test), recording what it delivers.
struct HoldingTransport {
    HoldingTransport() {
        KVLinkConfig config = loopbackConfig();
        config.tcpFrameTimeout = 120s;
        transport = KVTransportService::create(config);
        transport->setDelegate(recorder);
        started = transport->start();
    }
    ~HoldingTransport() {
        transport->stop();
        transport->waitUntilIdle();
    }
    std::shared_ptr<KVTransportService> transport;
    std::shared_ptr<RecordingTransportDelegate> recorder = std::make_shared<RecordingTransportDelegate>();
    bool started = false;
};

// At most 32 connections are held, and at most 4 from one host; a further one is closed at once, unless
// it is the first of its host.
TEST_F(TransportTest, ConnectionsBeyondTheLimitAreClosed) {
    const size_t perHost = transport->config().maxConnectionsPerHost;
    std::vector<int> held;
    // Every slot but one from hosts .2 to .9, the last of which holds less than its share; the last slot
    // from a host of its own.
    for (size_t i = 0; i + 1 < KVTransportService::kMaxConnections; ++i) {
        held.push_back(connectTcpFrom(strangerAddress(i, perHost).c_str(), transport->boundTcpPort()));
        ASSERT_GE(held.back(), 0);
    }
    held.push_back(connectTcpFrom("127.0.0.20", transport->boundTcpPort()));
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil(
        [&] { return transport->connectedSocketCount() == KVTransportService::kMaxConnections; }, 5s));
    int extra = connectTcpFrom(strangerAddress(KVTransportService::kMaxConnections - 2, perHost).c_str(),
                               transport->boundTcpPort());
    EXPECT_TRUE(waitForClose(extra));
    close(extra);
    // One more from a host that has its share, after a slot was freed.
    close(held.back());
    held.pop_back();
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil(
        [&] { return transport->connectedSocketCount() == KVTransportService::kMaxConnections - 1; }, 5s));
    extra = connectTcpFrom(strangerAddress(0, perHost).c_str(), transport->boundTcpPort());
    EXPECT_TRUE(waitForClose(extra));
    close(extra);
    EXPECT_EQ(transport->refusedConnectionCount(), 2u);
    // A held one still works, and after one leaves a new one is taken again.
    ASSERT_TRUE(writeAll(held.front(), frame({0x09})));
    ASSERT_TRUE(recorder->waitForCount(1));
    for (int fd : held) close(fd);
}

// When four idle connections from each of eight other hosts hold every slot, a host holding none still
// gets one (the oldest idle connection of a host holding the most makes room), so that a display answering
// discovery by TCP (its first connection) is listed.
TEST(TransportBounds, ADisplayAnsweringByTcpGetsASlotWhileStrangersHoldEveryOne) {
    HoldingTransport held;
    ASSERT_TRUE(held.started);
    auto& transport = held.transport;
    auto& recorder = held.recorder;
    const uint16_t port = transport->boundTcpPort();
    auto& loop = platform::foundation::RunLoop::main();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, size_t>> held;  // host, connections, in order
        size_t closed;                                      // which connection makes room
    };
    const std::vector<Case> cases = {
        {"four from each of eight hosts",
         {{"127.0.0.2", 4}, {"127.0.0.3", 4}, {"127.0.0.4", 4}, {"127.0.0.5", 4},
          {"127.0.0.6", 4}, {"127.0.0.7", 4}, {"127.0.0.8", 4}, {"127.0.0.9", 4}},
         0},
        {"the oldest from a host holding fewer",
         {{"127.0.0.2", 2}, {"127.0.0.3", 4}, {"127.0.0.4", 4}, {"127.0.0.5", 4}, {"127.0.0.6", 4},
          {"127.0.0.7", 4}, {"127.0.0.8", 4}, {"127.0.0.9", 4}, {"127.0.0.11", 2}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->messages.update([](auto& list) { list.clear(); });
        std::vector<int> strangers;
        for (const auto& [host, count] : c.held) {
            for (size_t i = 0; i < count; ++i) {
                strangers.push_back(connectTcpFrom(host.c_str(), port));
                ASSERT_GE(strangers.back(), 0);
                // In order of acceptance.
                ASSERT_TRUE(loop.runUntil([&] { return transport->connectedSocketCount() == strangers.size(); }, 10s));
            }
        }
        ASSERT_EQ(strangers.size(), KVTransportService::kMaxConnections);

        const int display = connectTcpFrom("127.0.0.10", port);
        ASSERT_GE(display, 0);
        ASSERT_TRUE(writeAll(display, frame({0x01, 0x7B, 0x7D})));
        ASSERT_TRUE(recorder->waitForCount(1, 10s)) << "the display's answer was not heard";
        EXPECT_EQ(recorder->messages.snapshot().front().host, "127.0.0.10");
        EXPECT_TRUE(waitForClose(strangers[c.closed]));
        EXPECT_EQ(transport->connectedSocketCount(), KVTransportService::kMaxConnections);

        close(display);
        for (int fd : strangers) close(fd);
        ASSERT_TRUE(loop.runUntil([&] { return transport->connectedSocketCount() == 0; }, 10s));
    }
}

// The connected display is never shut out: with every slot held by another host, its connection takes
// the place of the oldest stranger's; with every slot its own, its further connections are held as well
// (it answers a batch of uploads with a connection each), while another host's is refused.
TEST(TransportBounds, TheDisplaysConnectionsAreServedBeyondTheLimit) {
    HoldingTransport held;
    ASSERT_TRUE(held.started);
    auto& transport = held.transport;
    auto& recorder = held.recorder;
    const KVLinkConfig& config = transport->config();
    transport->setPriorityHost("127.0.0.1");
    const uint16_t port = transport->boundTcpPort();
    auto& loop = platform::foundation::RunLoop::main();
    std::vector<int> strangers;
    for (size_t i = 0; i < KVTransportService::kMaxConnections; ++i) {
        strangers.push_back(connectTcpFrom(strangerAddress(i, config.maxConnectionsPerHost).c_str(), port));
        ASSERT_GE(strangers.back(), 0);
    }
    ASSERT_TRUE(loop.runUntil([&] { return transport->connectedSocketCount() == KVTransportService::kMaxConnections; }, 10s));

    // Twice as many as the slots: the first ones take the strangers' places, the rest are held on top.
    std::vector<int> display;
    for (size_t i = 0; i < 2 * KVTransportService::kMaxConnections; ++i) {
        display.push_back(connectTcp(port));
        ASSERT_GE(display.back(), 0);
    }
    for (int fd : strangers) EXPECT_TRUE(waitForClose(fd));
    ASSERT_TRUE(loop.runUntil([&] { return transport->connectedSocketCount() == display.size(); }, 10s));
    int refused = connectTcpFrom("127.0.0.99", port);
    EXPECT_TRUE(waitForClose(refused));
    close(refused);

    // Every one of the display's connections delivers its frame.
    for (size_t i = 0; i < display.size(); ++i) ASSERT_TRUE(writeAll(display[i], frame({static_cast<uint8_t>(i)})));
    ASSERT_TRUE(recorder->waitForCount(display.size(), 30s));
    for (const auto& message : recorder->messages.snapshot()) EXPECT_EQ(message.host, "127.0.0.1");
    for (int fd : strangers) close(fd);
    for (int fd : display) close(fd);
}

// Holds the TCP queue in its first delivery until released, as a slow handler would.
class BlockingDelegate : public KVTransportServiceDelegate {
public:
    void service(KVTransportService&, const Bytes&, const std::string&) override {
        state.update([](State& s) { ++s.delivered; });
        state.waitFor([](const State& s) { return s.released; }, 60s);
    }
    struct State {
        int delivered = 0;
        bool released = false;
    };
    Guarded<State> state;
};

// The bound on connections holds where they are accepted: while the TCP queue is busy, a flood from many
// hosts holds no more descriptors than the bound, and the rest are closed at once.
TEST(TransportBounds, AFloodHoldsNoMoreDescriptorsThanTheBoundWhileTheQueueIsBusy) {
    auto transport = KVTransportService::create(loopbackConfig());
    auto gate = std::make_shared<BlockingDelegate>();
    transport->setDelegate(gate);
    ASSERT_TRUE(transport->start());
    const uint16_t port = transport->boundTcpPort();
    const int busy = connectTcp(port);
    ASSERT_TRUE(writeAll(busy, frame({0x01})));
    ASSERT_TRUE(gate->state.waitFor([](const auto& s) { return s.delivered == 1; }, 20s));

    constexpr size_t kFlood = 200;
    std::vector<int> flood;
    for (size_t i = 0; i < kFlood; ++i) {
        flood.push_back(connectTcpFrom(strangerAddress(i, 4).c_str(), port));
        ASSERT_GE(flood.back(), 0);
    }
    const auto closedByTheApp = [&] {
        size_t closed = 0;
        for (int fd : flood) {
            pollfd entry{fd, POLLIN, 0};
            uint8_t byte;
            if (poll(&entry, 1, 0) > 0 && recv(fd, &byte, 1, MSG_PEEK) <= 0) ++closed;
        }
        return closed;
    };
    // Hosts that held no connection are let in beyond the slots until the queue makes room for them.
    const size_t newcomerRoom = KVTransportService::newcomerConnectionLimit(
        platform::system::descriptorLimit(), transport->config().descriptorHeadroom);
    EXPECT_TRUE(platform::foundation::RunLoop::main().runUntil(
        [&] { return closedByTheApp() >= kFlood + 1 - newcomerRoom; }, 20s));
    EXPECT_LE(socketsOn(port, false).size(), newcomerRoom);

    gate->state.update([](auto& s) { s.released = true; });
    for (int fd : flood) close(fd);
    close(busy);
    transport->stop();
    transport->waitUntilIdle();
}

// A burst of connections that runs the process out of descriptors makes accepting fail with "Too many
// open files". That pauses the listener; it does not close it: once the burst is over, the display's next
// frame is handled.
TEST(TransportBounds, AFloodThatRunsOutOfDescriptorsDoesNotCloseTheListener) {
    auto transport = KVTransportService::create(loopbackConfig());
    auto recorder = std::make_shared<RecordingTransportDelegate>();
    transport->setDelegate(recorder);
    ASSERT_TRUE(transport->start());
    const uint16_t port = transport->boundTcpPort();
    auto& loop = platform::foundation::RunLoop::main();
    // Everything the burst runs through is run once beforehand, while there are descriptors: the first
    // time the sanitizers check an object's type they need a pipe of their own.
    {
        std::vector<int> warmUp;
        for (int i = 0; i < 6; ++i) warmUp.push_back(connectTcpFrom("127.0.0.250", port));  // the last two refused
        ASSERT_TRUE(writeAll(warmUp.front(), frame({0x00})));
        ASSERT_TRUE(recorder->waitForCount(1));
        for (int fd : warmUp) close(fd);
        ASSERT_TRUE(loop.runUntil([&] { return transport->connectedSocketCount() == 0; }, 20s));
        EXPECT_EQ(transport->acceptPauseCount(), 0u);
    }
    std::vector<int> flood;
    {
        kvtest::DescriptorExhaustion exhaustion(64);
        ASSERT_TRUE(exhaustion.lowered());
        // Sockets for the last connections of the burst, made while there are descriptors left.
        std::vector<int> late;
        for (int i = 0; i < 16; ++i) late.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The burst, from many hosts, until this process has no descriptor left for another connection.
        for (size_t i = 0; i < 10000; ++i) {
            const int fd = connectTcpFrom(strangerAddress(i, 2).c_str(), port);
            if (fd < 0) break;
            flood.push_back(fd);
        }
        // One more at a time, each after taking what the listener freed by closing refused connections,
        // until one waits in the listen queue while the listener has no descriptor to take it with.
        const sockaddr_in listener = loopbackAddress("127.0.0.1", port);
        bool acceptFailed = false;
        for (int fd : late) {
            exhaustion.takeTheRest();
            ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&listener), sizeof listener), 0);
            acceptFailed = loop.runUntil(
                [&] { return transport->acceptPauseCount() > 0 || transport->boundTcpPort() == 0; }, 2s);
            if (acceptFailed) break;
        }
        ASSERT_TRUE(acceptFailed);
        exhaustion.release();
        for (int fd : late) close(fd);
    }
    for (int fd : flood) close(fd);

    // The burst's last connections may still wait in the listen queue, and take the slots (or the
    // display's address's share, for the late ones) until their closes are seen: the display sends its
    // frame again on a new connection until it is heard, as it would its next message.
    int display = -1;
    ASSERT_TRUE(loop.runUntil(
        [&] {
            if (display >= 0) close(display);
            display = connectTcp(port);
            return display >= 0 && writeAll(display, frame({0x01, 0x7B, 0x7D})) &&
                   recorder->messages.waitFor(
                       [](const auto& list) { return !list.empty() && list.back().payload == Bytes{0x01, 0x7B, 0x7D}; },
                       1s);
        },
        20s))
        << "the listener was closed";
    close(display);
    transport->stop();
    transport->waitUntilIdle();
}

// A listening socket that fails for another reason is opened again on the same port: later connections
// are still served.
TEST_F(TransportTest, AListenerWhoseSocketFailsListensAgain) {
    const uint16_t port = transport->boundTcpPort();
    const auto listener = socketsOn(port, true);
    ASSERT_EQ(listener.size(), 1u);
    ASSERT_EQ(shutdown(listener.front(), SHUT_RDWR), 0);  // as a failing network would: accept fails with EINVAL
    int fd = -1;
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil(
        [&] {
            fd = connectTcp(port);
            if (fd >= 0 && writeAll(fd, frame({0x06})) && recorder->waitForCount(1, 1s)) return true;
            if (fd >= 0) close(fd);
            fd = -1;
            return false;
        },
        20s))
        << "nothing listens on the port any more";
    close(fd);
    EXPECT_EQ(transport->boundTcpPort(), port);
}

TEST_F(TransportTest, DatagramIsDeliveredWithItsHost) {
    ASSERT_TRUE(transport->sendDataViaUDP({0x00, 0x00}, "127.0.0.1", transport->boundUdpPort()));
    ASSERT_TRUE(recorder->waitForCount(1));
    auto messages = recorder->messages.snapshot();
    EXPECT_EQ(messages[0].payload, (Bytes{0x00, 0x00}));
    EXPECT_EQ(messages[0].host, "127.0.0.1");
}

// After stop nothing is accepted; after the next start it is again.
TEST_F(TransportTest, StopAndStartAgain) {
    const uint16_t port = transport->boundTcpPort();
    int fd = connectTcp(port);
    ASSERT_GE(fd, 0);
    transport->stop();
    EXPECT_TRUE(waitForClose(fd));
    close(fd);
    EXPECT_EQ(transport->connectedSocketCount(), 0u);
    int refused = connectTcp(port);
    EXPECT_LT(refused, 0);
    if (refused >= 0) close(refused);

    ASSERT_TRUE(transport->start());
    fd = connectTcp(transport->boundTcpPort());
    ASSERT_TRUE(writeAll(fd, frame({0x05})));
    ASSERT_TRUE(recorder->waitForCount(1));
    close(fd);
}

TEST(TransportStart, TakenUdpPortFailsAndLeavesTcpUnstarted) {
    auto first = KVTransportService::create(loopbackConfig());
    ASSERT_TRUE(first->start());
    KVLinkConfig config = loopbackConfig();
    config.udpPort = first->boundUdpPort();
    int blocker = socket(AF_INET, SOCK_DGRAM, 0);  // holds a port without sharing it
    sockaddr_in address{};
    address.sin_family = AF_INET;
    bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    config.udpPort = ntohs(address.sin_port);
    auto second = KVTransportService::create(config);
    EXPECT_FALSE(second->start());
    EXPECT_EQ(second->boundTcpPort(), 0);
    close(blocker);
    first->stop();
}

// --- Bounds against other hosts

// An accepted connection that has not delivered a whole frame within the frame time-out is closed,
// whether it sent nothing, part of a length or part of a payload; a whole frame is served.
TEST(TransportBounds, ConnectionWithoutAWholeFrameInTimeIsClosed) {
    KVLinkConfig config = loopbackConfig();
    config.tcpFrameTimeout = 1s;
    auto transport = KVTransportService::create(config);
    auto recorder = std::make_shared<RecordingTransportDelegate>();
    transport->setDelegate(recorder);
    ASSERT_TRUE(transport->start());
    const uint16_t port = transport->boundTcpPort();

    struct Case {
        const char* name;
        Bytes sent;
    };
    const std::vector<Case> cases = {
        {"idle", {}},
        {"half a length", {0x00}},
        {"half a payload", {0x00, 0x05, 0x01}},
        {"a frame, then nothing", frame({0x07})},
    };
    std::vector<int> fds;
    for (const auto& c : cases) {
        int fd = connectTcp(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(writeAll(fd, c.sent));
        fds.push_back(fd);
    }
    ASSERT_TRUE(recorder->waitForCount(1));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(waitForClose(fds[i], 10000ms));
        close(fds[i]);
    }
    EXPECT_EQ(payloads(*recorder), std::vector<Bytes>{Bytes{0x07}});
    EXPECT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return transport->connectedSocketCount() == 0; }, 5s));
    transport->stop();
    transport->waitUntilIdle();
}

// Holds the UDP queue at the first datagram until released; records every datagram.
class GatedDelegate : public RecordingTransportDelegate {
public:
    void service(KVTransportService& transport, const Bytes& message, const std::string& fromHost) override {
        RecordingTransportDelegate::service(transport, message, fromHost);
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, 30s, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// While the handler is busy, datagrams from other hosts wait only up to the queue's budget (by count or
// by bytes) and the rest are dropped; the connected display's datagram has room of its own and is
// handled before the strangers' that waited.
TEST(TransportBounds, UdpFloodIsBoundedAndTheDisplayGoesFirst) {
    struct Case {
        const char* name;
        size_t limit;
        size_t byteLimit;
        size_t datagramSize;
        size_t held;  // strangers' datagrams the queue holds
    };
    const std::vector<Case> cases = {
        {"by count", 8, size_t{1} << 20, 500, 8},
        {"by bytes", 1000, 8 * 1024, 2000, 4},
    };
    constexpr size_t kFlood = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVLinkConfig config = loopbackConfig();
        config.udpQueueLimit = c.limit;
        config.udpQueueByteLimit = c.byteLimit;
        auto transport = KVTransportService::create(config);
        auto delegate = std::make_shared<GatedDelegate>();
        transport->setDelegate(delegate);
        ASSERT_TRUE(transport->start());
        transport->setPriorityHost("127.0.0.1");
        const uint16_t port = transport->boundUdpPort();
        UdpSender stranger("127.0.0.2");
        UdpSender display("127.0.0.1");
        auto& loop = platform::foundation::RunLoop::main();

        ASSERT_TRUE(stranger.send(Bytes(c.datagramSize, 0xAA), port));
        ASSERT_TRUE(delegate->waitForCount(1));  // the handler is now busy with it
        for (size_t i = 0; i < kFlood; ++i) ASSERT_TRUE(stranger.send(Bytes(c.datagramSize, 0xBB), port));
        ASSERT_TRUE(loop.runUntil([&] { return transport->droppedDatagramCount() == kFlood - c.held; }, 10s));
        // The display's datagram, then one more stranger's: once that one is dropped, the display's is in.
        ASSERT_TRUE(display.send({0x00, 0x00}, port));
        ASSERT_TRUE(stranger.send(Bytes(c.datagramSize, 0xBB), port));
        ASSERT_TRUE(loop.runUntil([&] { return transport->droppedDatagramCount() == kFlood - c.held + 1; }, 10s));

        delegate->open();
        ASSERT_TRUE(delegate->waitForCount(c.held + 2, 10s));
        transport->stop();
        transport->waitUntilIdle();
        auto messages = delegate->messages.snapshot();
        ASSERT_EQ(messages.size(), c.held + 2);
        EXPECT_EQ(messages[1].host, "127.0.0.1");
        EXPECT_EQ(messages[1].payload, (Bytes{0x00, 0x00}));
        for (size_t i = 2; i < messages.size(); ++i) EXPECT_EQ(messages[i].host, "127.0.0.2");
    }
}

// --- Sending

TEST(TransportSend, TcpFrameOnAFreshConnection) {
    auto transport = KVTransportService::create(loopbackConfig());
    OneShotListener display;
    const Bytes payload = counting(200);
    ASSERT_TRUE(transport->sendDataViaTCP(payload, "127.0.0.1", display.port()));
    auto wire = display.readConnection();
    ASSERT_TRUE(wire);
    Bytes expected{0x00, 0xCA};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(*wire, expected);
}

// A send that must not be overtaken returns once the display has read its frame: the peer reads to the
// end of the stream (the phone's half-close) and closes. A peer that never closes holds the sender only
// for the read wait, and the frame still counts as sent.
TEST(TransportSend, ReadDeliveryReturnsOnceThePeerHasReadTheFrame) {
    auto config = loopbackConfig();
    config.tcpReadWait = 300ms;
    auto transport = KVTransportService::create(config);
    for (const bool peerCloses : {true, false}) {
        SCOPED_TRACE(peerCloses ? "peer closes" : "peer keeps the connection");
        OneShotListener display;
        std::atomic<bool> readToTheEnd{false};
        std::promise<void> sendReturned;
        auto returned = sendReturned.get_future();
        std::thread peer([&] {
            pollfd entry{display.fd(), POLLIN, 0};
            ASSERT_EQ(poll(&entry, 1, 5000), 1);
            const int client = accept(display.fd(), nullptr, nullptr);
            ASSERT_GE(client, 0);
            if (peerCloses) {
                uint8_t buffer[64];
                for (ssize_t n = 1; n > 0;) n = recv(client, buffer, sizeof buffer, 0);
                readToTheEnd = true;
            } else {
                // Holds the connection, unread, until the sender has given up waiting.
                returned.wait();
            }
            close(client);
        });
        KVTCPSendControl control;
        EXPECT_TRUE(transport->sendDataViaTCP({0x01, 0x7B, 0x7D}, "127.0.0.1", display.port(), nullptr,
                                              KVTCPDelivery::read, &control));
        // The control tells which it was.
        EXPECT_EQ(control.peerClosed(), peerCloses);
        if (peerCloses) {
            EXPECT_TRUE(readToTheEnd);
        }
        sendReturned.set_value();
        peer.join();
    }
}

// A send tied to a control. Cut short while its connect is under way (to a port that takes no connection)
// it returns at once, not after the connect time-out. A check that no longer wants the frame once the
// connection is made keeps the frame off the wire.
TEST(TransportSend, AControlledSendIsCutShortOrWithdrawn) {
    auto config = loopbackConfig();
    config.tcpConnectTimeout = 30s;
    auto transport = KVTransportService::create(config);

    sessiontest::PortTakingNoConnection noConnection;
    ASSERT_TRUE(noConnection.ready());
    std::promise<void> started;
    KVTCPSendControl connecting([&started, first = true]() mutable {
        if (std::exchange(first, false)) started.set_value();
        return true;
    });
    auto sending = std::async(std::launch::async, [&] {
        return transport->sendDataViaTCP({0x01}, "127.0.0.1", noConnection.port(), nullptr,
                                         KVTCPDelivery::handed, &connecting);
    });
    started.get_future().wait();
    connecting.cancel();
    ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(sending.get());

    OneShotListener display;
    int checks = 0;
    KVTCPSendControl withdrawn([&checks] { return ++checks == 1; });  // wanted before the connect only
    EXPECT_FALSE(transport->sendDataViaTCP({0x01, 0x02}, "127.0.0.1", display.port(), nullptr,
                                           KVTCPDelivery::handed, &withdrawn));
    EXPECT_EQ(checks, 2);
    auto wire = display.readConnection();
    ASSERT_TRUE(wire);
    EXPECT_TRUE(wire->empty());
}

TEST(TransportSend, RefusedOrUnsendableGivesNo) {
    auto transport = KVTransportService::create(loopbackConfig());
    const uint16_t closed = closedTcpPort();
    EXPECT_FALSE(transport->sendDataViaTCP({0x01}, "127.0.0.1", closed));
    // A payload whose length the 16-bit field cannot hold is not sent.
    OneShotListener display;
    EXPECT_FALSE(transport->sendDataViaTCP(Bytes(KVTransportService::kMaxFramePayload + 1), "127.0.0.1", display.port()));
    EXPECT_FALSE(display.readConnection(200ms));
    // The largest one is.
    EXPECT_TRUE(transport->sendDataViaTCP(Bytes(KVTransportService::kMaxFramePayload, 0x61), "127.0.0.1", display.port()));
    auto wire = display.readConnection();
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->size(), 0xFFFFu);
    EXPECT_EQ((*wire)[0], 0xFF);
    EXPECT_EQ((*wire)[1], 0xFF);
}

TEST(TransportSend, ViaAndHostChecks) {
    auto transport = KVTransportService::create(loopbackConfig());
    EXPECT_FALSE(transport->sendActionData({0x00}, "127.0.0.1", 2));
    EXPECT_FALSE(transport->sendActionData({0x00}, "127.0.0.1", -1));
    EXPECT_FALSE(transport->sendActionData({0x00}, "", KVViaUDP));
}

// Text that is not a dotted IPv4 address fails; it is never read as the broadcast address.
TEST(SocketRequest, BadHostTextFails) {
    for (const char* host : {"not an address", "256.1.1.1", "", "::1", "1.2.3"}) {
        SCOPED_TRACE(host);
        KVSocketRequest request(host, 9);
        request.setData({0x00});
        EXPECT_EQ(request.sendViaUDP(), -1);
        EXPECT_EQ(request.sendViaTCP(std::chrono::milliseconds(100)), -1);
    }
}

}  // namespace
