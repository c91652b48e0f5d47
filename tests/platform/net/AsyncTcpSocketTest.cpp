#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "SocketTestSupport.h"

using namespace nettest;
using platform::foundation::SerialQueue;
using platform::net::AsyncTcpSocket;
using platform::net::kAsyncSocketErrorDomain;
using platform::net::kNoTimeout;
using Kind = TcpRecorder::Kind;
using Event = TcpRecorder::Event;

namespace {

// A delegate queue and a recorder, as a socket's owner would have them.
class TcpSocketTest : public ::testing::Test {
protected:
    std::shared_ptr<SerialQueue> queue = SerialQueue::create("test.tcp");
    std::shared_ptr<TcpRecorder> recorder = std::make_shared<TcpRecorder>();

    std::shared_ptr<AsyncTcpSocket> makeSocket() { return AsyncTcpSocket::create(recorder, queue); }

    // Our socket connected to a BSD listener; `peer` is the accepted end.
    std::shared_ptr<AsyncTcpSocket> connectedPair(Fd& peer) {
        Fd listener = boundLoopback(SOCK_STREAM, true);
        auto socket = makeSocket();
        KVError error;
        EXPECT_TRUE(socket->connectToHost("127.0.0.1", localPortOf(listener.get()), 5.0, &error)) << error.description;
        peer = acceptOne(listener.get());
        EXPECT_TRUE(recorder->waitUntil([&](auto& ev) { return TcpRecorder::count(ev, Kind::connect) == 1; }));
        return socket;
    }

    // A listener that reads frames the way the link's transport does.
    std::shared_ptr<AsyncTcpSocket> framingListener() {
        readFramesLikeTheTransport(*recorder);
        auto listener = makeSocket();
        KVError error;
        EXPECT_TRUE(listener->acceptOnPort(0, &error)) << error.description;
        EXPECT_NE(listener->localPort(), 0);
        return listener;
    }

    std::vector<Bytes> payloadsOf(const AsyncTcpSocket* socket) {
        std::vector<Bytes> out;
        for (auto& e : recorder->eventsOf(Kind::read, socket))
            if (e.tag == 1) out.push_back(e.data);
        return out;
    }
};

// How a peer cuts its byte stream into writes.
enum class Split { byteByByte, allInOne, sevenByteChunks };

class TcpFramingTest : public TcpSocketTest, public ::testing::WithParamInterface<Split> {};

TEST_P(TcpFramingTest, EveryFrameIsDeliveredOnceInOrderWhateverTheSegmentation) {
    auto listener = framingListener();
    // Sizes include the empty payload (a zero-length read) and the largest a 16-bit length allows.
    std::vector<Bytes> payloads;
    for (size_t size : {1, 0, 3, 200, 1000, 65533, 5}) payloads.push_back(pattern(size, static_cast<uint8_t>(size)));
    Bytes stream;
    for (auto& p : payloads) {
        Bytes f = frame(p);
        stream.insert(stream.end(), f.begin(), f.end());
    }

    Fd peer = connectLoopback(listener->localPort());
    ASSERT_GE(peer.get(), 0);
    const size_t step = GetParam() == Split::byteByByte ? 1 : GetParam() == Split::sevenByteChunks ? 7 : stream.size();
    for (size_t at = 0; at < stream.size(); at += step) {
        ASSERT_TRUE(sendAll(peer.get(), stream.data() + at, std::min(step, stream.size() - at)));
    }

    ASSERT_TRUE(recorder->waitUntil([&](auto& ev) {
        size_t payloadReads = 0;
        for (auto& e : ev) payloadReads += e.kind == Kind::read && e.tag == 1;
        return payloadReads >= payloads.size();
    }));
    auto accepted = recorder->eventsOf(Kind::accept);
    ASSERT_EQ(accepted.size(), 1u);
    flushReports(*queue);
    EXPECT_EQ(payloadsOf(accepted[0].accepted.get()), payloads);
    EXPECT_EQ(accepted[0].accepted->copiedHost(), "127.0.0.1");
    EXPECT_EQ(accepted[0].accepted->connectedHost(), "127.0.0.1");
    EXPECT_EQ(accepted[0].accepted->connectedPort(), localPortOf(peer.get()));
}

INSTANTIATE_TEST_SUITE_P(Splits, TcpFramingTest,
                         ::testing::Values(Split::byteByByte, Split::allInOne, Split::sevenByteChunks),
                         [](const auto& info) {
                             return info.param == Split::byteByByte ? "byteByByte"
                                    : info.param == Split::allInOne ? "allInOne"
                                                                    : "sevenByteChunks";
                         });

TEST_F(TcpSocketTest, PeerThatClosesRightAfterSendingIsReadWithItsHostThenDisconnectsOnceWithClosedError) {
    auto listener = framingListener();
    {
        Fd peer = connectLoopback(listener->localPort());
        ASSERT_TRUE(sendAll(peer.get(), frame({'a', 'b', 'c'})));
    }  // closed at once, before the first read was even asked for

    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    flushReports(*queue);
    auto events = recorder->events();
    ASSERT_EQ(events.size(), 4u);  // accept, length, payload, disconnect
    EXPECT_EQ(events[0].kind, Kind::accept);
    EXPECT_EQ(events[1].kind, Kind::read);
    EXPECT_EQ(events[1].host, "127.0.0.1");  // copied before the first read was reported
    EXPECT_EQ(events[2].kind, Kind::read);
    EXPECT_EQ(events[2].data, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(events[3].kind, Kind::disconnect);
    ASSERT_TRUE(events[3].error.has_value());
    EXPECT_EQ(events[3].error->domain, kAsyncSocketErrorDomain);
    EXPECT_EQ(events[3].error->code, platform::net::AsyncSocketClosedError);

    auto& accepted = *events[0].accepted;
    EXPECT_EQ(accepted.copiedHost(), "127.0.0.1");
    EXPECT_EQ(accepted.connectedHost(), "");
    EXPECT_TRUE(accepted.isDisconnected());
    EXPECT_FALSE(listener->isDisconnected());
}

TEST_F(TcpSocketTest, DownloadStyleReadsGetEveryByteBeforeTheClose) {
    Fd peer;
    auto socket = connectedPair(peer);
    recorder->react = [](AsyncTcpSocket& s, const Event& e) {
        if (e.kind == Kind::read) s.readData(6.0, 2);
    };
    socket->readData(6.0, 2);
    const Bytes file = pattern(300000, 9);
    ASSERT_TRUE(sendAll(peer.get(), file));
    peer.reset();

    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    Bytes got;
    for (auto& e : recorder->eventsOf(Kind::read)) {
        EXPECT_FALSE(e.data.empty());
        got.insert(got.end(), e.data.begin(), e.data.end());
    }
    EXPECT_EQ(got, file);
    EXPECT_EQ(recorder->eventsOf(Kind::disconnect)[0].error->code, platform::net::AsyncSocketClosedError);
}

// A time-out ends the connection with its own error; nothing is read or written.
struct TimeoutCase {
    const char* name;
    bool write;
    long expectedCode;
};

class TcpTimeoutTest : public TcpSocketTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(TcpTimeoutTest, EndsTheConnectionWithTheTimeoutError) {
    Fd peer;  // connected, but never sends and never reads
    auto socket = connectedPair(peer);
    if (GetParam().write) {
        socket->writeData(Bytes(64 * 1024 * 1024, 0x5A), 0.3, 1);  // more than the socket buffers hold
    } else {
        socket->readDataToLength(2, 0.3, 1);
    }

    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    flushReports(*queue);
    auto disconnects = recorder->eventsOf(Kind::disconnect);
    ASSERT_EQ(disconnects.size(), 1u);
    ASSERT_TRUE(disconnects[0].error.has_value());
    EXPECT_EQ(disconnects[0].error->domain, kAsyncSocketErrorDomain);
    EXPECT_EQ(disconnects[0].error->code, GetParam().expectedCode);
    EXPECT_TRUE(recorder->eventsOf(Kind::read).empty());
    EXPECT_TRUE(recorder->eventsOf(Kind::write).empty());
    EXPECT_TRUE(socket->isDisconnected());
}

INSTANTIATE_TEST_SUITE_P(Operations, TcpTimeoutTest,
                         ::testing::Values(TimeoutCase{"read", false, platform::net::AsyncSocketReadTimeoutError},
                                           TimeoutCase{"write", true, platform::net::AsyncSocketWriteTimeoutError}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpSocketTest, OurDisconnectReportsNoErrorAndNothingAfterIt) {
    Fd peer;
    auto socket = connectedPair(peer);
    // Two reads whose bytes are already here: the first one's handler disconnects, so the second, though
    // satisfied, must not be reported.
    recorder->react = [](AsyncTcpSocket& s, const Event& e) {
        if (e.kind == Kind::read && e.tag == 1) s.disconnect();
    };
    ASSERT_TRUE(sendAll(peer.get(), Bytes{1, 2, 3, 4}));
    socket->readDataToLength(2, kNoTimeout, 1);
    socket->readDataToLength(2, kNoTimeout, 2);
    socket->readDataToLength(2, kNoTimeout, 3);  // pending when we disconnect: dropped

    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    EXPECT_TRUE(socket->isDisconnected());
    EXPECT_FALSE(socket->isConnected());
    (void)sendAll(peer.get(), Bytes{5, 6});  // may fail: the peer may already see the close
    socket->disconnect();                                    // a second disconnect reports nothing
    flushReports(*queue);

    auto events = recorder->events();
    ASSERT_EQ(events.size(), 3u);  // connect, read 1, disconnect
    EXPECT_EQ(events[1].kind, Kind::read);
    EXPECT_EQ(events[1].tag, 1);
    EXPECT_EQ(events[2].kind, Kind::disconnect);
    EXPECT_FALSE(events[2].error.has_value());
    // The peer sees the connection end.
    EXPECT_TRUE(receiveUntilClosed(peer.get()).has_value());
}

TEST_F(TcpSocketTest, ReleasingTheSocketWithIoPendingClosesItWithoutReports) {
    Fd peer;
    auto socket = connectedPair(peer);
    socket->readDataToLength(10, kNoTimeout, 1);
    socket->writeData(Bytes(1000, 1), kNoTimeout, 2);
    // Released on the delegate queue, so that no report is being made meanwhile: whatever was reported
    // before is all there will be.
    size_t reportedBefore = 0;
    queue->sync([&] {
        socket.reset();
        reportedBefore = recorder->events().size();
    });

    auto rest = receiveUntilClosed(peer.get());  // what was written may or may not have gone out
    ASSERT_TRUE(rest.has_value());
    EXPECT_LE(rest->size(), 1000u);
    flushReports(*queue);
    EXPECT_EQ(recorder->events().size(), reportedBefore);
    EXPECT_TRUE(recorder->eventsOf(Kind::disconnect).empty());
}

TEST_F(TcpSocketTest, ConnectToAClosedLoopbackPortFailsWithAnError) {
    Fd reserved = boundLoopback(SOCK_STREAM);  // bound, never listening: connects are refused
    auto socket = makeSocket();
    KVError error;
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", localPortOf(reserved.get()), 5.0, &error));

    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    flushReports(*queue);
    auto events = recorder->events();
    ASSERT_EQ(events.size(), 1u);  // no connect report
    ASSERT_TRUE(events[0].error.has_value());
    EXPECT_EQ(events[0].error->domain, kAsyncSocketErrorDomain);
    EXPECT_EQ(events[0].error->code, platform::net::AsyncSocketOtherError);
    EXPECT_FALSE(events[0].error->description.empty());
    EXPECT_TRUE(socket->isDisconnected());
}

TEST_F(TcpSocketTest, ConnectThatIsNotAnsweredInTimeFailsWithTheTimeoutError) {
    // A listener whose accept queue is full: the system leaves further connects unanswered.
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = loopback(0);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    Fd filler = connectLoopback(localPortOf(listener.get()));
    ASSERT_GE(filler.get(), 0);

    auto socket = makeSocket();
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", localPortOf(listener.get()), 0.3, nullptr));
    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    flushReports(*queue);
    auto events = recorder->events();
    ASSERT_EQ(events.size(), 1u);  // no connect report
    ASSERT_TRUE(events[0].error.has_value());
    EXPECT_EQ(events[0].error->code, platform::net::AsyncSocketConnectTimeoutError);
}

TEST_F(TcpSocketTest, ConnectToTextThatIsNotAnIPv4AddressFailsAtOnce) {
    const std::string cases[] = {"", "localhost", "1.2.3", "256.1.1.1", "::1", " 127.0.0.1", "127.0.0.1 ",
                                 std::string("127.0.0.1\0x", 11), "0x7f.1", "not an address"};
    for (const auto& host : cases) {
        SCOPED_TRACE("host '" + host + "'");
        auto socket = makeSocket();
        KVError error;
        EXPECT_FALSE(socket->connectToHost(host, 7, 1.0, &error));
        EXPECT_EQ(error.domain, kAsyncSocketErrorDomain);
        EXPECT_FALSE(error.description.empty());
        EXPECT_TRUE(socket->isDisconnected());
    }
    flushReports(*queue);
    EXPECT_TRUE(recorder->events().empty());
}

TEST_F(TcpSocketTest, ChunkWritesCompleteOneAtATimeInOrderWithTheirTags) {
    Fd peer;
    auto socket = connectedPair(peer);
    constexpr long kChunks = 64;
    constexpr size_t kChunk = 8192;
    const Bytes file = pattern(kChunks * kChunk, 3);
    auto chunk = [&](long i) {
        return Bytes(file.begin() + i * static_cast<long>(kChunk), file.begin() + (i + 1) * static_cast<long>(kChunk));
    };
    // As an upload does: the next chunk is written when the previous one completed.
    recorder->react = [&](AsyncTcpSocket& s, const Event& e) {
        if (e.kind != Kind::write) return;
        if (e.tag + 1 < kChunks) {
            s.writeData(chunk(e.tag + 1), 6.0, e.tag + 1);
        } else {
            s.disconnectAfterWriting();
        }
    };
    socket->writeData(chunk(0), 6.0, 0);

    auto received = receiveUntilClosed(peer.get());
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, file);
    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    auto writes = recorder->eventsOf(Kind::write);
    ASSERT_EQ(writes.size(), static_cast<size_t>(kChunks));
    for (long i = 0; i < kChunks; ++i) EXPECT_EQ(writes[static_cast<size_t>(i)].tag, i);
    EXPECT_FALSE(recorder->eventsOf(Kind::disconnect)[0].error.has_value());
}

TEST_F(TcpSocketTest, QueuedWritesGoOutInOrderAndALargeOneReportsPartialProgress) {
    Fd peer;
    auto socket = connectedPair(peer);
    const Bytes big = pattern(32 * 1024 * 1024, 1);  // more than the socket buffers take at once
    const Bytes small = pattern(100, 2);
    socket->writeData(big, kNoTimeout, 1);
    socket->writeData(small, kNoTimeout, 2);
    socket->disconnectAfterWriting();
    socket->writeData(Bytes{9}, kNoTimeout, 3);  // after disconnectAfterWriting: refused

    auto received = receiveUntilClosed(peer.get());
    ASSERT_TRUE(received.has_value());
    Bytes expected = big;
    expected.insert(expected.end(), small.begin(), small.end());
    EXPECT_TRUE(*received == expected);
    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    auto events = recorder->events();
    std::vector<long> writeTags;
    size_t lastDone = 0;
    for (auto& e : events) {
        if (e.kind == Kind::write) writeTags.push_back(e.tag);
        if (e.kind == Kind::partial) {
            EXPECT_EQ(e.tag, 1);
            EXPECT_GT(e.bytesDone, lastDone);
            EXPECT_LT(e.bytesDone, big.size());
            lastDone = e.bytesDone;
        }
    }
    EXPECT_EQ(writeTags, (std::vector<long>{1, 2}));
    EXPECT_GT(lastDone, 0u);
}

// Keeps the I/O thread busy until released, to tell what the socket does without it.
class IoThreadHold {
public:
    IoThreadHold() {
        platform::net::IoService::shared().post([state = state_] {
            std::unique_lock lock(state->mutex);
            state->held = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
        std::unique_lock lock(state_->mutex);
        EXPECT_TRUE(state_->changed.wait_for(lock, kDeadline, [&] { return state_->held; }));
    }
    ~IoThreadHold() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }
    IoThreadHold(const IoThreadHold&) = delete;
    IoThreadHold& operator=(const IoThreadHold&) = delete;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

Bytes joined(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* part : parts) out.insert(out.end(), part->begin(), part->end());
    return out;
}

// An upload writes its next block from each write report. Those reports follow one another in the same
// turn of the delegate queue, without a hand-over each, yet the queue's other tasks still get their turn
// within a long run, and every block goes out and is reported once, in order.
TEST_F(TcpSocketTest, WritesMadeFromWriteReportsAreReportedInOneTurnWithoutStarvingTheQueue) {
    Fd peer;
    auto socket = connectedPair(peer);
    constexpr long kBlocks = 200;  // 100 bytes each: the socket buffers take them all at once
    std::atomic<size_t> reportsBeforeOtherTask{0};
    recorder->react = [&](AsyncTcpSocket& s, const Event& e) {
        if (e.kind != Kind::write || e.tag >= kBlocks) return;
        if (e.tag == 1) {
            queue->async([&] { reportsBeforeOtherTask = recorder->eventsOf(Kind::write).size(); });
        }
        s.writeData(pattern(100, static_cast<uint8_t>(e.tag + 1)), 6.0, e.tag + 1);
    };
    socket->writeData(pattern(100, 1), 6.0, 1);
    ASSERT_TRUE(recorder->waitUntil([&](auto& ev) { return TcpRecorder::count(ev, Kind::write) == kBlocks; }));
    queue->sync([] {});

    EXPECT_GT(reportsBeforeOtherTask.load(), 1u);  // the reports after the first came in its turn
    EXPECT_LT(reportsBeforeOtherTask.load(), static_cast<size_t>(kBlocks));  // but not all of them
    std::vector<long> tags;
    for (auto& e : recorder->eventsOf(Kind::write)) tags.push_back(e.tag);
    std::vector<long> expected(kBlocks);
    for (long i = 0; i < kBlocks; ++i) expected[static_cast<size_t>(i)] = i + 1;
    EXPECT_EQ(tags, expected);
    socket->disconnect();
    auto received = receiveUntilClosed(peer.get());
    ASSERT_TRUE(received.has_value());
    Bytes sent;
    for (long i = 1; i <= kBlocks; ++i) {
        const Bytes block = pattern(100, static_cast<uint8_t>(i));
        sent.insert(sent.end(), block.begin(), block.end());
    }
    EXPECT_EQ(*received, sent);
}

// An owner that lets go of a connection that already ended (from its disconnect report, say) does not
// wait for the I/O thread: a queue that takes many short connections must not stall behind its work.
TEST_F(TcpSocketTest, ReleasingASocketWhoseConnectionEndedDoesNotWaitForTheIoThread) {
    Fd peer;
    auto socket = connectedPair(peer);
    socket->readData(kNoTimeout, 1);
    peer.reset();
    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    std::optional<IoThreadHold> hold;
    hold.emplace();
    std::promise<void> released;
    std::thread releaser([&] {
        queue->sync([&] { socket.reset(); });
        released.set_value();
    });
    const bool done = released.get_future().wait_for(kDeadline) == std::future_status::ready;
    hold.reset();
    releaser.join();
    EXPECT_TRUE(done);
}

TEST_F(TcpSocketTest, WritesSentAtOnceAndWritesQueuedBehindALargeOneKeepTheirOrder) {
    Fd peer;
    auto socket = connectedPair(peer);
    const Bytes first = pattern(1000, 1);
    const Bytes big = pattern(32 * 1024 * 1024, 2);  // more than the socket buffers take at once
    const Bytes third = pattern(100, 3);
    const Bytes fourth = pattern(5000, 4);
    // Not under test: 32 MiB through a sanitized build on a loaded machine can take many seconds.
    constexpr double kWriteTimeout = 120.0;
    Bytes received;
    {
        IoThreadHold hold;
        // With nothing queued, a write goes out and is reported without the I/O thread.
        socket->writeData(first, kWriteTimeout, 0);
        ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::write) == 1; }));
        // The large one: what the system takes at once is reported as partial progress; the rest waits
        // for the I/O thread.
        socket->writeData(big, kWriteTimeout, 1);
        ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::partial) == 1; }));
        const size_t sentAtOnce = recorder->eventsOf(Kind::partial)[0].bytesDone;
        ASSERT_GT(sentAtOnce, 0u);
        ASSERT_LT(sentAtOnce, big.size());
        // The peer takes all of it, so the system would take more now: the next writes must still wait
        // behind the rest of the large one.
        auto head = receiveUntilClosed(peer.get(), first.size() + sentAtOnce);
        ASSERT_TRUE(head.has_value());
        received = std::move(*head);
        socket->writeData(third, kWriteTimeout, 2);
        socket->writeData(fourth, kWriteTimeout, 3);
        socket->disconnectAfterWriting();
        socket->writeData(Bytes{9}, kWriteTimeout, 4);  // after disconnectAfterWriting: refused
        queue->sync([] {});
        EXPECT_EQ(recorder->eventsOf(Kind::write).size(), 1u);
    }

    auto rest = receiveUntilClosed(peer.get());
    ASSERT_TRUE(rest.has_value());
    received.insert(received.end(), rest->begin(), rest->end());
    EXPECT_TRUE(received == joined({&first, &big, &third, &fourth}));
    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    std::vector<long> writeTags;
    for (auto& e : recorder->events()) {
        if (e.kind == Kind::write) writeTags.push_back(e.tag);
        if (e.kind == Kind::partial) {
            EXPECT_EQ(e.tag, 1);
            EXPECT_EQ(writeTags, std::vector<long>{0});  // only while tag 1 runs
        }
    }
    EXPECT_EQ(writeTags, (std::vector<long>{0, 1, 2, 3}));
    EXPECT_FALSE(recorder->events().back().error.has_value());
}

TEST_F(TcpSocketTest, DisconnectFromAPartialWriteReportEndsTheWriteWithoutItsReport) {
    Fd peer;  // never reads
    auto socket = connectedPair(peer);
    // As an upload notices a cancel.
    recorder->react = [](AsyncTcpSocket& s, const Event& e) {
        if (e.kind == Kind::partial) s.disconnect();
    };
    socket->writeData(pattern(32 * 1024 * 1024, 5), 6.0, 1);

    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    flushReports(*queue);
    auto events = recorder->events();
    ASSERT_EQ(events.size(), 3u);  // connect, partial, disconnect
    EXPECT_EQ(events[1].kind, Kind::partial);
    EXPECT_EQ(events[2].kind, Kind::disconnect);
    EXPECT_FALSE(events[2].error.has_value());
}

// Writes keep coming, from the delegate queue and from another thread, while the connection ends.
struct WriteRaceCase {
    const char* name;
    bool peerCloses;  // else we disconnect, from the test's thread
};

class TcpWriteRaceTest : public TcpSocketTest, public ::testing::WithParamInterface<WriteRaceCase> {};

TEST_P(TcpWriteRaceTest, EndsWithOneDisconnectLastAndNoByteToAnotherDescriptor) {
    const Bytes block = pattern(4096, 6);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        recorder = std::make_shared<TcpRecorder>();
        Fd peer;
        auto socket = connectedPair(peer);
        // Upload-style: the next block from each write report.
        recorder->react = [&](AsyncTcpSocket& s, const Event& e) {
            if (e.kind == Kind::write) s.writeData(block, 6.0, 1);
        };
        socket->writeData(block, 6.0, 1);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int i = 0; i < 400 && !stop; ++i) socket->writeData(block, 6.0, 2);
        });
        ASSERT_TRUE(receiveUntilClosed(peer.get(), 256 * 1024).has_value());
        if (GetParam().peerCloses) {
            peer.reset();
        } else {
            socket->disconnect();
        }
        ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));

        stop = true;
        writer.join();
        platform::net::IoService::shared().runSync([] {});  // the writes handed over are dropped

        // The closed socket's descriptor number is free for the next one the process makes: writes asked
        // for now must not reach it.
        int probe[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, probe), 0);
        Fd probeA(probe[0]), probeB(probe[1]);
        socket->writeData(block, 6.0, 3);
        queue->sync([&] { socket->writeData(block, 6.0, 3); });
        pollfd readable[2] = {{probeA.get(), POLLIN, 0}, {probeB.get(), POLLIN, 0}};
        EXPECT_EQ(::poll(readable, 2, 0), 0);

        flushReports(*queue);
        auto events = recorder->events();
        ASSERT_EQ(TcpRecorder::count(events, Kind::disconnect), 1u);
        EXPECT_EQ(events.back().kind, Kind::disconnect);
        EXPECT_EQ(events.back().error.has_value(), GetParam().peerCloses);
        queue->sync([&] { socket.reset(); });
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, TcpWriteRaceTest,
                         ::testing::Values(WriteRaceCase{"ourDisconnect", false}, WriteRaceCase{"peerCloses", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection the peer resets before the listener takes it is dropped quietly: its owner never heard of
// it, so no disconnect may come for it (and certainly not before its accept), and the listener goes on.
TEST_F(TcpSocketTest, ConnectionResetBeforeItIsTakenIsNeitherAnnouncedNorReported) {
    auto listener = makeSocket();
    KVError error;
    ASSERT_TRUE(listener->acceptOnPort(0, &error)) << error.description;
    const uint16_t port = listener->localPort();
    {
        IoThreadHold hold;  // the system completes the handshake; we take the connection only after the reset
        Fd gone = connectLoopback(port);
        ASSERT_GE(gone.get(), 0);
        const linger reset{1, 0};
        ASSERT_EQ(setsockopt(gone.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    }
    Fd kept = connectLoopback(port);
    ASSERT_GE(kept.get(), 0);
    ASSERT_TRUE(recorder->waitUntil([&](auto& ev) {
        return std::any_of(ev.begin(), ev.end(),
                           [](auto& e) { return e.kind == Kind::accept && e.accepted->isConnected(); });
    }));
    flushReports(*queue);
    const auto events = recorder->events();
    EXPECT_EQ(TcpRecorder::count(events, Kind::disconnect), 0u);
    for (const auto& e : events) {
        if (e.kind == Kind::accept) {
            EXPECT_TRUE(e.accepted->isConnected());
        }
    }
}

TEST_F(TcpSocketTest, ListenerCanBeDisconnectedAndStartedAgainOnTheSamePort) {
    auto listener = framingListener();
    const uint16_t port = listener->localPort();
    listener->disconnect();
    ASSERT_TRUE(recorder->waitUntil([](auto& ev) { return TcpRecorder::count(ev, Kind::disconnect) == 1; }));
    EXPECT_FALSE(recorder->eventsOf(Kind::disconnect)[0].error.has_value());

    KVError error;
    ASSERT_TRUE(listener->acceptOnPort(port, &error)) << error.description;
    EXPECT_FALSE(listener->acceptOnPort(port, &error));  // already listening
    Fd peer = connectLoopback(port);
    ASSERT_TRUE(sendAll(peer.get(), frame({7})));
    ASSERT_TRUE(recorder->waitUntil([](auto& ev) {
        return std::any_of(ev.begin(), ev.end(), [](auto& e) { return e.kind == Kind::read && e.tag == 1; });
    }));
    EXPECT_EQ(recorder->eventsOf(Kind::read).back().data, Bytes{7});
}

}  // namespace
