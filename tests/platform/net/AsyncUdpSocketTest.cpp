/*
 * Tests AsyncUdpSocket against plain loopback sockets. UdpRecorder is the delegate: it records
 * each received datagram and each close report under its mutex and wakes any waiting test thread.
 * Each test calls bindToPort, then beginReceiving, and reads localPort only after binding. Plain
 * sockets then send datagrams to that port, and the test waits on the recorder until kDeadline.
 * Reports are delivered on the SerialQueue given to create, so flushReports is needed before the
 * test checks that nothing more arrived.
 */
#include <gtest/gtest.h>

#include "SocketTestSupport.h"

using namespace nettest;
using platform::foundation::SerialQueue;
using platform::net::AsyncUdpSocket;

namespace {

class UdpRecorder : public platform::net::AsyncUdpSocketDelegate {
public:
    struct Datagram {
        Bytes data;
        std::string host;
        uint16_t port;
    };

    // Reports arrive on the delegate queue while the test thread reads the vectors, so every
    // access, including the tests' own reads, takes the mutex.
    void udpSocketDidReceiveData(AsyncUdpSocket&, const Bytes& data, const std::string& host, uint16_t port) override {
        std::lock_guard lock(mutex);
        datagrams.push_back({data, host, port});
        changed.notify_all();
    }
    void udpSocketDidClose(AsyncUdpSocket&, const std::optional<KVError>& error) override {
        std::lock_guard lock(mutex);
        closes.push_back(error);
        changed.notify_all();
    }
    // The counts are minimums: extra reports still satisfy the wait. It returns false only when
    // kDeadline passes first.
    bool waitFor(size_t datagramCount, size_t closeCount = 0) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kDeadline,
                                [&] { return datagrams.size() >= datagramCount && closes.size() >= closeCount; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Datagram> datagrams;
    std::vector<std::optional<KVError>> closes;
};

bool sendTo(int fd, const Bytes& data, uint16_t port) {
    sockaddr_in to = loopback(port);
    return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(data.size());
}

TEST(AsyncUdpSocket, ReceivesDatagramsWithTheirSenderUntilClosed) {
    auto queue = SerialQueue::create("test.udp");
    auto recorder = std::make_shared<UdpRecorder>();
    auto socket = AsyncUdpSocket::create(recorder, queue);
    EXPECT_TRUE(socket->isClosed());
    KVError error;
    ASSERT_TRUE(socket->bindToPort(0, &error)) << error.description;
    ASSERT_TRUE(socket->beginReceiving(&error)) << error.description;
    const uint16_t port = socket->localPort();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(socket->isClosed());
    EXPECT_FALSE(socket->bindToPort(0, &error));  // already bound

    Fd sender = boundLoopback(SOCK_DGRAM);
    // The largest datagram IPv4 carries, an empty one and a small one, each reported whole.
    const std::vector<Bytes> sent = {Bytes{0x01, '{', '}'}, pattern(65507, 4), Bytes{}};
    // The checks below compare index by index, so they rely on the datagrams being reported in the
    // order they were sent.
    for (auto& d : sent) ASSERT_TRUE(sendTo(sender.get(), d, port));
    ASSERT_TRUE(recorder->waitFor(sent.size()));
    {
        std::lock_guard lock(recorder->mutex);
        ASSERT_EQ(recorder->datagrams.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(recorder->datagrams[i].data, sent[i]);
            EXPECT_EQ(recorder->datagrams[i].host, "127.0.0.1");
            // The sender was bound by boundLoopback, so its system-chosen port can be read back
            // and compared with the reported source port.
            EXPECT_EQ(recorder->datagrams[i].port, localPortOf(sender.get()));
        }
    }

    socket->close();
    EXPECT_TRUE(socket->isClosed());
    // Waiting for the close report first means the late datagram below is sent only after the
    // socket has reported closing.
    ASSERT_TRUE(recorder->waitFor(sent.size(), 1));
    // Nothing arrives after the close, and the close is reported once, with no error.
    ASSERT_TRUE(sendTo(sender.get(), Bytes{7}, port));
    socket->close();
    // flushReports runs an empty task on the I/O thread and then on the queue. Any report caused
    // by the late datagram or the second close would therefore be recorded before the counts are
    // read.
    flushReports(*queue);
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->datagrams.size(), sent.size());
    ASSERT_EQ(recorder->closes.size(), 1u);
    EXPECT_FALSE(recorder->closes[0].has_value());
}

TEST(AsyncUdpSocket, CanBeBoundAgainToTheSamePortAfterClosing) {
    auto queue = SerialQueue::create("test.udp");
    auto recorder = std::make_shared<UdpRecorder>();
    auto socket = AsyncUdpSocket::create(recorder, queue);
    ASSERT_TRUE(socket->bindToPort(0));
    const uint16_t port = socket->localPort();
    socket->close();
    // After close, localPort reads 0 rather than the old port.
    EXPECT_EQ(socket->localPort(), 0);

    KVError error;
    // Binding the port that close just released succeeds only if close gave it back.
    ASSERT_TRUE(socket->bindToPort(port, &error)) << error.description;
    ASSERT_TRUE(socket->beginReceiving());
    Fd sender = boundLoopback(SOCK_DGRAM);
    ASSERT_TRUE(sendTo(sender.get(), Bytes{42}, port));
    ASSERT_TRUE(recorder->waitFor(1));
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->datagrams[0].data, Bytes{42});
}

// No other socket can share the port, not even one that asks for address reuse: one bound to 127.0.0.1
// would take every datagram sent there (such as another test's display running meanwhile, when the
// system gives both the same port).
TEST(AsyncUdpSocket, NoOtherSocketCanShareItsPort) {
    auto recorder = std::make_shared<UdpRecorder>();
    auto socket = AsyncUdpSocket::create(recorder, SerialQueue::create("test.udp"));
    ASSERT_TRUE(socket->bindToPort(0));
    EXPECT_FALSE(udpBindWithReuseSucceeds(socket->localPort()));
}

TEST(AsyncUdpSocket, ReleasedWhileReceivingReportsNothingMore) {
    auto queue = SerialQueue::create("test.udp");
    auto recorder = std::make_shared<UdpRecorder>();
    auto socket = AsyncUdpSocket::create(recorder, queue);
    ASSERT_TRUE(socket->bindToPort(0));
    ASSERT_TRUE(socket->beginReceiving());
    const uint16_t port = socket->localPort();
    // Dropping the last reference while receiving must report nothing, not even a close.
    socket.reset();

    Fd sender = boundLoopback(SOCK_DGRAM);
    ASSERT_TRUE(sendTo(sender.get(), Bytes{1}, port));
    flushReports(*queue);
    std::lock_guard lock(recorder->mutex);
    EXPECT_TRUE(recorder->datagrams.empty());
    EXPECT_TRUE(recorder->closes.empty());
}

}  // namespace
