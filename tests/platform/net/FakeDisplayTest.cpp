#include <gtest/gtest.h>

#include "SocketTestSupport.h"
#include "support/FakeDisplay.h"

using namespace nettest;
using kvtest::FakeDisplay;
using platform::foundation::SerialQueue;
using platform::net::AsyncTcpSocket;
using platform::net::AsyncUdpSocket;
using Kind = TcpRecorder::Kind;
using Message = FakeDisplay::Message;

namespace {

// The app's listeners as the link's transport sets them up: datagrams, and frames read as 2 bytes then
// the rest.
class AppListeners : public platform::net::AsyncUdpSocketDelegate {
public:
    AppListeners() { readFramesLikeTheTransport(*tcpRecorder); }
    bool start(const std::shared_ptr<AppListeners>& self) {
        udp = AsyncUdpSocket::create(self, queue);
        tcp = AsyncTcpSocket::create(tcpRecorder, queue);
        return udp->bindToPort(0) && udp->beginReceiving() && tcp->acceptOnPort(0);
    }
    void udpSocketDidReceiveData(AsyncUdpSocket&, const Bytes& data, const std::string& host, uint16_t port) override {
        std::lock_guard lock(mutex);
        datagrams.push_back({FakeDisplay::Transport::udp, data, std::nullopt, host, port});
        changed.notify_all();
    }
    std::optional<Message> waitForDatagram() {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, kDeadline, [&] { return !datagrams.empty(); })) return std::nullopt;
        return datagrams.front();
    }

    std::shared_ptr<SerialQueue> queue = SerialQueue::create("test.app");
    std::shared_ptr<TcpRecorder> tcpRecorder = std::make_shared<TcpRecorder>();
    std::shared_ptr<AsyncUdpSocket> udp;
    std::shared_ptr<AsyncTcpSocket> tcp;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> datagrams;  // only payload, host and port are used
};

TEST(FakeDisplay, AnswersTheAppsRequestOverBothTransportsFromItsOwnAddress) {
    FakeDisplay display;
    std::string error;
    ASSERT_TRUE(display.start(&error)) << error;
    auto app = std::make_shared<AppListeners>();
    ASSERT_TRUE(app->start(app));
    const uint16_t appUdp = app->udp->localPort(), appTcp = app->tcp->localPort();
    display.onJson(1, 5, [&](FakeDisplay& d, const Message& m) {
        EXPECT_TRUE(d.sendUdp(FakeDisplay::jsonEnvelope(nlohmann::json{{"act", 1}, {"cmd", 6}}), m.fromHost, appUdp));
        EXPECT_TRUE(d.sendTcp(FakeDisplay::jsonEnvelope(nlohmann::json{{"act", 1}, {"cmd", 7}}), m.fromHost, appTcp));
    });

    // The request, as the app's one-shot UDP sender puts it on the wire.
    Fd sender = boundLoopback(SOCK_DGRAM);
    const Bytes request = FakeDisplay::jsonTextEnvelope(R"({"act": 1, "cmd": 5, "uid": "x"})");
    sockaddr_in to = loopback(display.udpPort());
    ASSERT_EQ(::sendto(sender.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(request.size()));
    auto got = display.waitForMessage([](const Message& m) { return m.isJson(1, 5); }, kDeadline);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->transport, FakeDisplay::Transport::udp);
    EXPECT_EQ(got->fromHost, "127.0.0.1");
    EXPECT_EQ(got->fromPort, localPortOf(sender.get()));
    EXPECT_EQ((*got->json)["uid"], "x");

    auto datagram = app->waitForDatagram();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->payload[0], 1);
    EXPECT_EQ(datagram->fromHost, "127.0.0.1");
    EXPECT_EQ(datagram->fromPort, display.udpPort());  // replies come from the display's port
    ASSERT_TRUE(app->tcpRecorder->waitUntil([](auto& ev) {
        return std::any_of(ev.begin(), ev.end(), [](auto& e) { return e.kind == Kind::read && e.tag == 1; });
    }));
    auto frames = app->tcpRecorder->eventsOf(Kind::read);
    EXPECT_EQ(frames.back().host, "127.0.0.1");
    EXPECT_EQ(nlohmann::json::parse(frames.back().data.begin() + 1, frames.back().data.end()),
              (nlohmann::json{{"act", 1}, {"cmd", 7}}));

    // What cannot be sent says so.
    EXPECT_FALSE(display.sendTcp(Bytes(65534, 0), "127.0.0.1", appTcp));  // longer than a frame can announce
    EXPECT_FALSE(display.sendUdp(Bytes{0}, "localhost", appUdp));        // not an IPv4 address
    Fd closedPort = boundLoopback(SOCK_STREAM);
    EXPECT_FALSE(display.sendTcp(Bytes{0}, "127.0.0.1", localPortOf(closedPort.get())));
}

// No other socket can share the display's UDP port and take what an app sends it, not even one that asks
// for address reuse.
TEST(FakeDisplay, NoOtherSocketCanShareItsUdpPort) {
    FakeDisplay display;
    ASSERT_TRUE(display.start());
    EXPECT_FALSE(udpBindWithReuseSucceeds(display.udpPort()));
}

TEST(FakeDisplay, RecordsEveryFrameOfEveryConnectionAndDropsAConnectionAtAMalformedFrame) {
    FakeDisplay display;
    ASSERT_TRUE(display.start());
    std::atomic<int> bytesAnswered{0};
    display.onBytes([&](FakeDisplay&, const Message& m) {
        if (m.body() == Bytes{0x01}) ++bytesAnswered;
    });

    // Three frames on one connection, written a byte at a time: bytes, JSON, and JSON text that does not parse.
    const std::vector<Bytes> payloads = {FakeDisplay::bytesEnvelope({0x01}), FakeDisplay::jsonEnvelope(nlohmann::json{{"act", 2}, {"cmd", 1}}),
                                         FakeDisplay::jsonTextEnvelope("{not json")};
    Bytes stream;
    for (auto& p : payloads) {
        Bytes f = FakeDisplay::tcpFrame(p);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    Fd app = connectLoopback(display.tcpPort());
    for (uint8_t byte : stream) ASSERT_TRUE(sendAll(app.get(), &byte, 1));
    ASSERT_TRUE(display.waitForMessage([](const Message& m) { return m.payload == Bytes{1, '{', 'n', 'o', 't', ' ', 'j', 's', 'o', 'n'}; },
                                       kDeadline));
    auto log = display.messages();
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].transport, FakeDisplay::Transport::tcp);
        EXPECT_EQ(log[i].payload, payloads[i]);
        EXPECT_EQ(log[i].fromHost, "127.0.0.1");
    }
    EXPECT_TRUE(log[0].isBytes());
    EXPECT_TRUE(log[1].isJson(2, 1));
    EXPECT_FALSE(log[2].json.has_value());
    EXPECT_EQ(bytesAnswered, 1);

    // A length below 2 cannot be followed: the display drops that connection, records nothing.
    ASSERT_TRUE(sendAll(app.get(), Bytes{0x00, 0x01, 0x42}));
    EXPECT_TRUE(receiveUntilClosed(app.get()).has_value());
    EXPECT_FALSE(display.waitForMessage([](const Message&) { return true; }, std::chrono::milliseconds(100), 3));
    EXPECT_EQ(display.messageCount(), 3u);

    // The app's usual way: one connection per message, closed after its frame.
    {
        Fd oneShot = connectLoopback(display.tcpPort());
        ASSERT_TRUE(sendAll(oneShot.get(), FakeDisplay::tcpFrame(FakeDisplay::bytesEnvelope({0x02}))));
    }
    auto last = display.waitForMessage([](const Message&) { return true; }, kDeadline, 3);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->body(), Bytes{0x02});
}

}  // namespace
