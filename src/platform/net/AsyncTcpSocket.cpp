#include <arpa/inet.h>
#include <sys/socket.h>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/foundation/KVLog.h"
#include "platform/foundation/KVLogThrottle.h"
#include "platform/net/AsyncSocket.h"
#include "platform/net/IoService.h"
#include "platform/net/SocketError.h"
#include "platform/net/SocketSupport.h"
#include "platform/net/TcpAcceptLedger.h"

namespace platform::net {

namespace {

// How much one receive takes from the system at most.
constexpr size_t kReceiveChunk = 64 * 1024;
// Received bytes kept for reads not yet asked for; beyond this we stop receiving until the owner reads.
constexpr size_t kMaxBuffered = 1024 * 1024;

bool isTransientAcceptError(const std::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::interrupted || ec == asio::error::would_block;
}

// Out of descriptors or memory, as the system reports it through asio.
bool isResourceAcceptError(const std::error_code& ec) {
    return ec.category() == asio::error::get_system_category() && platform::net::isResourceAcceptError(ec.value());
}

// Lines any host can trigger, shared by every listener.
KVLogThrottle& acceptRefusalLog() {
    static auto* throttle = new KVLogThrottle();  // lives as long as the process
    return *throttle;
}
KVLogThrottle& acceptPauseLog() {
    static auto* throttle = new KVLogThrottle();
    return *throttle;
}

// The longest run of write reports made one after another in one turn of the delegate queue (see
// TcpConnection::write): long enough that a small file goes without a hand-over per chunk, short enough
// that a long transfer lets the queue's other tasks in between.
constexpr int kMaxFollowUpReports = 64;

class TcpSocket;
class TcpConnection;

// The connection whose report the calling thread is making, if any.
thread_local const TcpConnection* tReportingConnection = nullptr;

// One listener or one connection, from its start to its close. Its asio state and queues are touched
// only on the I/O thread; handlers keep it alive with shared_from_this, so an owner letting go while I/O
// is pending is harmless. What other threads read is atomic or under hostMutex_.
//
// Writes take a direct path when they can: a write asked for while no other write is handed to the I/O
// thread is sent at once on the caller's thread, without blocking, and its report goes straight to the
// delegate queue. An upload that writes its next chunk from the previous one's report thus stays on its
// own queue while the system takes the bytes, instead of crossing to the I/O thread and back per chunk.
// What the system does not take goes to the I/O thread as any queued write, and later writes queue behind it.
// A direct write asked for from one of the connection's own reports, while no other report of it waits
// on the queue, is reported right after that report returns, in the same turn of the queue: the order
// of reports is the same, and a small upload costs no queue hand-over per chunk.
// writeMutex_ orders the direct sends against the queued writes and against the close: the descriptor
// is published under it only while connected and withdrawn under it before the socket is closed.
class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
public:
    using Report = std::function<void(AsyncTcpSocketDelegate&, AsyncTcpSocket&)>;
    enum class Phase { fresh, connecting, connected, listening, closed };

    TcpConnection(std::weak_ptr<AsyncTcpSocket> owner, std::weak_ptr<AsyncTcpSocketDelegate> delegate,
                  std::shared_ptr<Queue> queue)
        : owner_(std::move(owner)),
          delegate_(std::move(delegate)),
          queue_(std::move(queue)),
          socket_(IoService::shared().context()),
          acceptor_(IoService::shared().context()),
          connectTimer_(IoService::shared().context()),
          readTimer_(IoService::shared().context()),
          writeTimer_(IoService::shared().context()),
          acceptTimer_(IoService::shared().context()) {}
    ~TcpConnection() { releaseQueue(queue_); }
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // ---- on the I/O thread ----

    // `ledger` counts the connections this listener holds, and decides which it may hold.
    bool listen(uint16_t port, std::shared_ptr<TcpAcceptLedger> ledger, KVError* error) {
        ledger_ = std::move(ledger);
        asio::error_code ec;
        const uint16_t bound = openAcceptor(port, ec);
        if (ec) {
            fail(ec, error);
            return false;
        }
        localPort_ = bound;
        setPhase(Phase::listening);
        acceptNext();
        return true;
    }

    bool connect(const asio::ip::address_v4& address, uint16_t port, double timeoutSeconds, KVError* error) {
        asio::error_code ec;
        socket_.open(asio::ip::tcp::v4(), ec);
        if (ec) {
            fail(ec, error);
            return false;
        }
        setPhase(Phase::connecting);
        asio::steady_timer::duration timeout;
        if (timeoutDuration(timeoutSeconds, timeout)) {
            connectTimer_.expires_after(timeout);
            connectTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
                if (!ec && self->phase_ == Phase::connecting) self->close(connectTimeoutError(), true);
            });
        }
        socket_.async_connect(asio::ip::tcp::endpoint(address, port),
                              [self = shared_from_this()](const std::error_code& ec) { self->connected(ec); });
        return true;
    }

    // A connection the listener accepted: `socket_` is already connected. Records its peer; false (and
    // closed without a report) when the peer is already gone: the owner never heard of it, so it hears
    // nothing.
    bool notePeerOfAccepted() { return notePeer(false); }

    // The accepted connection, admitted by `ledger` for `host`, becomes the owner's; the ledger hears
    // when it closes. Receiving starts with the owner's first read: until the owner has taken the
    // connection (it may refuse it at once), nothing is read into memory for it.
    void adoptAccepted(std::weak_ptr<AsyncTcpSocket> owner, std::shared_ptr<TcpAcceptLedger> ledger, std::string host) {
        owner_ = std::move(owner);
        ledger_ = std::move(ledger);
        admittedHost_ = std::move(host);
        setPhase(Phase::connected);
        publishDescriptor();
    }

    void queueRead(size_t length, bool exact, double timeoutSeconds, long tag) {
        if (phase_ == Phase::closed || phase_ == Phase::listening || endAfterWrites_) return;
        reads_.push_back({length, exact, timeoutSeconds, tag});
        pumpReads();
    }

    // Queued behind the writes already handed over; `done` bytes of it went out directly.
    void queueWrite(Bytes data, size_t done, double timeoutSeconds, long tag) {
        if (phase_ == Phase::closed || phase_ == Phase::listening || endAfterWrites_) {
            std::lock_guard lock(writeMutex_);
            --writesHandedOver_;
            return;
        }
        writes_.push_back({std::move(data), done, timeoutSeconds, tag});
        pumpWrites();
    }

    void closeAfterWriting() {
        if (phase_ == Phase::closed) return;
        endAfterWrites_ = true;
        if (phase_ == Phase::connecting) return;  // the writes queued so far go out once connected
        if (phase_ != Phase::connected || writes_.empty()) close(std::nullopt, true);
    }

    // Ends the connection or listener; with `report`, one socketDidDisconnect carries the error (none when
    // we ended it ourselves). A socket that never started reports nothing.
    void close(const std::optional<KVError>& error, bool report) {
        if (phase_ == Phase::closed) return;
        const bool started = phase_ != Phase::fresh;
        setPhase(Phase::closed);
        {
            // No direct send uses the descriptor from here on; one under way finishes first.
            std::lock_guard lock(writeMutex_);
            directFd_ = -1;
            writesHandedOver_ -= writes_.size();
        }
        asio::error_code ignored;
        acceptor_.close(ignored);
        socket_.close(ignored);
        connectTimer_.cancel();
        readTimer_.cancel();
        writeTimer_.cancel();
        acceptTimer_.cancel();
        if (ledger_ && !admittedHost_.empty()) {  // an accepted connection: its slot is free again
            ledger_->release(admittedHost_);
            admittedHost_.clear();
        }
        reads_.clear();
        writes_.clear();
        received_.clear();
        receivedOffset_ = 0;
        localPort_ = 0;
        peerPort_ = 0;
        {
            std::lock_guard lock(hostMutex_);
            peerHost_.clear();
        }
        if (report && started) {
            post([error](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) { d.socketDidDisconnect(s, error); }, true);
        }
    }

    // ---- from any thread ----

    // Sends what the system takes at once when no other write is handed to the I/O thread, and hands the
    // rest (or the whole block) to the I/O thread, behind the writes already there.
    void write(Bytes data, double timeoutSeconds, long tag) {
        std::lock_guard lock(writeMutex_);
        if (writesRefused_) return;
        size_t done = 0;
        if (writesHandedOver_ == 0 && directFd_ >= 0 && !data.empty()) {
            done = sendNow(data);
            if (done == data.size()) {
                Report report = [tag](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) { d.socketDidWriteData(s, tag); };
                if (tReportingConnection == this && queuedReports_ == 0 && followUpBudget_ > 0) {
                    --followUpBudget_;
                    followUps_.push_back(std::move(report));
                } else {
                    post(std::move(report), false);
                }
                return;
            }
            if (done > 0) {
                post([done, tag](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) {
                    d.socketDidWritePartialData(s, done, tag);
                }, false);
            }
        }
        ++writesHandedOver_;
        IoService::shared().post([self = shared_from_this(), data = std::move(data), done, timeoutSeconds, tag]() mutable {
            self->queueWrite(std::move(data), done, timeoutSeconds, tag);
        });
    }

    // Writes asked for from now on are ignored; the connection ends once the earlier ones are done.
    void refuseWritesThenClose() {
        {
            std::lock_guard lock(writeMutex_);
            writesRefused_ = true;
        }
        IoService::shared().post([self = shared_from_this()] { self->closeAfterWriting(); });
    }

    // Reports not yet made are dropped from now on, except the disconnect.
    void silence() { silenced_ = true; }
    Phase phase() const { return publicPhase_; }
    uint16_t localPort() const { return localPort_; }
    uint16_t peerPort() const { return peerPort_; }
    std::string peerHost() const {
        std::lock_guard lock(hostMutex_);
        return peerHost_;
    }
    std::string copiedHost() const {
        std::lock_guard lock(hostMutex_);
        return copiedHost_;
    }

    asio::ip::tcp::socket& socket() { return socket_; }

private:
    struct ReadRequest {
        size_t length;
        bool exact;
        double timeout;
        long tag;
    };
    struct WriteRequest {
        Bytes data;
        size_t done;
        double timeout;
        long tag;
    };

    void setPhase(Phase phase) {
        phase_ = phase;
        publicPhase_ = phase;
    }

    // The connected socket's descriptor becomes usable for direct sends.
    void publishDescriptor() {
        std::lock_guard lock(writeMutex_);
        directFd_ = socket_.native_handle();
    }

    // One non-blocking send on the caller's thread, under writeMutex_; the bytes the system took. An
    // error is left to the I/O thread, whose write of the same bytes meets it and ends the connection.
    size_t sendNow(const Bytes& data) {
        for (;;) {
            const ssize_t sent = ::send(directFd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) return static_cast<size_t>(sent);
            if (errno != EINTR) return 0;
        }
    }

    void fail(const std::error_code& ec, KVError* error) {
        asio::error_code ignored;
        acceptor_.close(ignored);
        socket_.close(ignored);
        setPhase(Phase::closed);
        if (error) *error = systemSocketError(ec);
    }

    // Records the peer and our port; false (and the connection ended, reported with `report`) when the
    // system has lost them.
    bool notePeer(bool report) {
        asio::error_code ec;
        auto remote = socket_.remote_endpoint(ec);
        asio::ip::tcp::endpoint local;
        if (!ec) local = socket_.local_endpoint(ec);
        if (ec) {
            if (report) setPhase(Phase::connected);  // started, so that the failure is reported
            close(systemSocketError(ec), report);
            return false;
        }
        {
            std::lock_guard lock(hostMutex_);
            peerHost_ = remote.address().to_string();
        }
        peerPort_ = remote.port();
        localPort_ = local.port();
        return true;
    }

    // Opens, binds and listens on the port (0: the system picks); the port bound.
    uint16_t openAcceptor(uint16_t port, asio::error_code& ec) {
        acceptor_.open(asio::ip::tcp::v4(), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        asio::ip::tcp::endpoint local;
        if (!ec) local = acceptor_.local_endpoint(ec);
        return ec ? 0 : local.port();
    }

    void acceptNext() {
        auto peer = std::make_shared<TcpConnection>(std::weak_ptr<AsyncTcpSocket>{}, delegate_, queue_);
        acceptor_.async_accept(peer->socket(), [self = shared_from_this(), peer](const std::error_code& ec) {
            self->accepted(ec, peer);
        });
    }

    void accepted(const std::error_code& ec, const std::shared_ptr<TcpConnection>& peer);

    // Runs `next` after the retry pause, unless the listener was closed meanwhile.
    void afterPause(void (TcpConnection::*next)()) {
        acceptTimer_.expires_after(kAcceptRetryPause);
        acceptTimer_.async_wait([self = shared_from_this(), next](const std::error_code& ec) {
            if (!ec && self->phase_ == Phase::listening) ((*self).*next)();
        });
    }

    // The listening socket failed: a new one on the same port, until one can be had.
    void reopen() {
        asio::error_code ec;
        acceptor_.close(ec);
        openAcceptor(localPort_, ec);
        if (ec) {
            acceptPauseLog().log("tcp listener on port %u cannot listen again yet: %s", static_cast<unsigned>(localPort_),
                                 ec.message().c_str());
            afterPause(&TcpConnection::reopen);
            return;
        }
        KVLog("tcp listener on port %u listens again", static_cast<unsigned>(localPort_));
        acceptNext();
    }

    void connected(const std::error_code& ec) {
        if (phase_ != Phase::connecting) return;
        connectTimer_.cancel();
        if (ec) {
            close(systemSocketError(ec), true);
            return;
        }
        if (!notePeer(true)) return;
        setPhase(Phase::connected);
        post([host = peerHost(), port = peerPort()](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) {
            d.socketDidConnectToHost(s, host, port);
        }, false);
        publishDescriptor();  // after the connect report, so that no write report can overtake it
        pumpReads();
        pumpWrites();
    }

    // Keeps one receive outstanding while connected, so that a peer's close is seen at once; the bytes
    // wait in received_ until a read asks for them.
    void receive() {
        if (receiving_ || ended_ || phase_ != Phase::connected) return;
        const size_t buffered = received_.size() - receivedOffset_;
        const bool headNeedsMore = !reads_.empty() && reads_.front().exact && buffered < reads_.front().length;
        if (buffered >= kMaxBuffered && !headNeedsMore) return;
        if (chunk_.empty()) chunk_.resize(kReceiveChunk);  // at the first receive: listeners never need it
        receiving_ = true;
        socket_.async_read_some(asio::buffer(chunk_),
                                [self = shared_from_this()](const std::error_code& ec, size_t length) {
                                    self->receivedBytes(ec, length);
                                });
    }

    void receivedBytes(const std::error_code& ec, size_t length) {
        receiving_ = false;
        if (phase_ != Phase::connected || ec == asio::error::operation_aborted) return;
        received_.insert(received_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(length));
        if (ec) {
            // The end of the stream: what arrived before it is still handed to the reads that ask for it.
            ended_ = true;
            endError_ = ec == asio::error::eof ? socketClosedError() : systemSocketError(ec);
        }
        pumpReads();
    }

    // Completes the reads the buffered bytes satisfy, in order, then waits for more.
    void pumpReads() {
        if (phase_ != Phase::connected) return;
        while (!reads_.empty()) {
            const ReadRequest& read = reads_.front();
            const size_t buffered = received_.size() - receivedOffset_;
            size_t take = 0;
            if (read.exact) {
                if (buffered < read.length) break;
                take = read.length;
            } else {
                if (buffered == 0) break;
                take = buffered;
            }
            const auto first = received_.begin() + static_cast<std::ptrdiff_t>(receivedOffset_);
            Bytes data(first, first + static_cast<std::ptrdiff_t>(take));
            receivedOffset_ += take;
            compactReceived();
            const long tag = read.tag;
            reads_.pop_front();
            finishedReadTimer();
            {
                std::lock_guard lock(hostMutex_);
                if (!hostCopied_) {
                    copiedHost_ = peerHost_;
                    hostCopied_ = true;
                }
            }
            post([data = std::move(data), tag](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) {
                d.socketDidReadData(s, data, tag);
            }, false);
        }
        if (ended_) {
            // Bytes left over wait for a read that might take them; a read they cannot satisfy, or nothing
            // left at all, means the connection is over.
            if (received_.size() == receivedOffset_ || !reads_.empty()) close(endError_, true);
            return;
        }
        if (!reads_.empty() && !readTimerArmed_) {
            readTimerArmed_ = true;
            asio::steady_timer::duration timeout;
            if (timeoutDuration(reads_.front().timeout, timeout)) {
                readTimer_.expires_after(timeout);
                readTimer_.async_wait([self = shared_from_this(), serial = readSerial_](const std::error_code& ec) {
                    if (!ec && self->phase_ == Phase::connected && serial == self->readSerial_) {
                        self->close(readTimeoutError(), true);
                    }
                });
            }
        }
        receive();
    }

    void finishedReadTimer() {
        ++readSerial_;
        readTimerArmed_ = false;
        readTimer_.cancel();
    }

    void compactReceived() {
        if (receivedOffset_ == received_.size()) {
            received_.clear();
            receivedOffset_ = 0;
        } else if (receivedOffset_ >= kReceiveChunk && receivedOffset_ * 2 >= received_.size()) {
            received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(receivedOffset_));
            receivedOffset_ = 0;
        }
    }

    // Writes the queued blocks one at a time, in order.
    void pumpWrites() {
        while (phase_ == Phase::connected && !writing_) {
            if (writes_.empty()) {
                if (endAfterWrites_) close(std::nullopt, true);
                return;
            }
            WriteRequest& write = writes_.front();
            if (write.data.empty()) {
                completeWrite();
                continue;
            }
            if (!writeTimerArmed_) {
                writeTimerArmed_ = true;
                asio::steady_timer::duration timeout;
                if (timeoutDuration(write.timeout, timeout)) {
                    writeTimer_.expires_after(timeout);
                    writeTimer_.async_wait([self = shared_from_this(), serial = writeSerial_](const std::error_code& ec) {
                        if (!ec && self->phase_ == Phase::connected && serial == self->writeSerial_) {
                            self->close(writeTimeoutError(), true);
                        }
                    });
                }
            }
            writing_ = true;
            socket_.async_write_some(asio::buffer(write.data.data() + write.done, write.data.size() - write.done),
                                     [self = shared_from_this()](const std::error_code& ec, size_t length) {
                                         self->wrote(ec, length);
                                     });
        }
    }

    void wrote(const std::error_code& ec, size_t length) {
        writing_ = false;
        if (phase_ != Phase::connected || ec == asio::error::operation_aborted) return;
        if (ec) {
            close(systemSocketError(ec), true);
            return;
        }
        WriteRequest& write = writes_.front();
        write.done += length;
        if (write.done < write.data.size()) {
            post([done = write.done, tag = write.tag](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) {
                d.socketDidWritePartialData(s, done, tag);
            }, false);
        } else {
            completeWrite();
        }
        pumpWrites();
    }

    void completeWrite() {
        const long tag = writes_.front().tag;
        writes_.pop_front();
        ++writeSerial_;
        writeTimerArmed_ = false;
        writeTimer_.cancel();
        // Reported before a direct send may follow, so that reports keep the order of the writes.
        std::lock_guard lock(writeMutex_);
        post([tag](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) { d.socketDidWriteData(s, tag); }, false);
        --writesHandedOver_;
    }

    // Hands a report to the delegate queue; it is made only if the socket and the delegate still exist.
    // The write reports it leads to (see write) follow it in the same turn.
    void post(Report call, bool disconnect) {
        ++queuedReports_;
        queue_->async([self = shared_from_this(), call = std::move(call), disconnect] {
            --self->queuedReports_;
            self->followUpBudget_ = kMaxFollowUpReports;
            self->report(call, disconnect);
            while (!self->followUps_.empty()) {
                Report next = std::move(self->followUps_.front());
                self->followUps_.pop_front();
                self->report(next, false);
            }
        });
    }

    // On the delegate queue.
    void report(const Report& call, bool disconnect) {
        if (!disconnect && silenced_) return;
        auto owner = owner_.lock();
        auto delegate = delegate_.lock();
        if (!owner || !delegate) return;
        const TcpConnection* outer = std::exchange(tReportingConnection, this);
        call(*delegate, *owner);
        tReportingConnection = outer;
    }

    std::weak_ptr<AsyncTcpSocket> owner_;
    std::weak_ptr<AsyncTcpSocketDelegate> delegate_;
    std::shared_ptr<Queue> queue_;

    // Reports handed to the delegate queue and not yet begun (any thread).
    std::atomic<size_t> queuedReports_{0};
    // Delegate queue only: write reports to make after the current report, and how many more may join.
    std::deque<Report> followUps_;
    int followUpBudget_ = 0;

    // I/O thread only.
    asio::ip::tcp::socket socket_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer connectTimer_;
    asio::steady_timer readTimer_;
    asio::steady_timer writeTimer_;
    asio::steady_timer acceptTimer_;  // a listener's pause before it accepts or listens again
    // A listener's ledger, or the one that admitted an accepted connection (then with its host, until
    // the connection is released at its close).
    std::shared_ptr<TcpAcceptLedger> ledger_;
    std::string admittedHost_;
    Phase phase_ = Phase::fresh;
    std::vector<uint8_t> chunk_;
    std::vector<uint8_t> received_;
    size_t receivedOffset_ = 0;
    bool receiving_ = false;
    bool ended_ = false;
    std::optional<KVError> endError_;
    std::deque<ReadRequest> reads_;
    bool readTimerArmed_ = false;
    uint64_t readSerial_ = 0;
    std::deque<WriteRequest> writes_;
    bool writing_ = false;
    bool writeTimerArmed_ = false;
    uint64_t writeSerial_ = 0;
    bool endAfterWrites_ = false;

    // Any thread.
    std::atomic<Phase> publicPhase_{Phase::fresh};
    std::atomic<bool> silenced_{false};
    std::atomic<uint16_t> localPort_{0};
    std::atomic<uint16_t> peerPort_{0};
    mutable std::mutex hostMutex_;
    std::string peerHost_;
    std::string copiedHost_;
    bool hostCopied_ = false;

    // Direct writes (see the class comment).
    std::mutex writeMutex_;
    int directFd_ = -1;            // the connected socket; -1 before it connected and from the close on
    size_t writesHandedOver_ = 0;  // writes given to the I/O thread and not yet completed or dropped
    bool writesRefused_ = false;   // after disconnectAfterWriting
};

// What the owner holds. Each connect or accept makes a fresh connection object, so a socket can be
// disconnected and started again; letting go of the socket closes its connection without a report.
class TcpSocket final : public AsyncTcpSocket {
public:
    TcpSocket(std::weak_ptr<AsyncTcpSocketDelegate> delegate, std::shared_ptr<Queue> queue,
              std::shared_ptr<TcpConnection> connection = nullptr)
        : delegate_(std::move(delegate)), queue_(std::move(queue)), connection_(std::move(connection)) {}

    ~TcpSocket() override {
        // A connection that already ended (the usual case: its disconnect was reported, and the owner lets
        // go from that report) has nothing left to close: waiting for the I/O thread would only stall the
        // caller's queue behind every other connection's work.
        if (auto connection = current(); connection && connection->phase() != TcpConnection::Phase::closed) {
            connection->silence();
            IoService::shared().runSync([&] { connection->close(std::nullopt, false); });
        }
        releaseQueue(queue_);
    }

    bool acceptOnPort(uint16_t port, KVError* error) override {
        std::lock_guard op(operationMutex_);
        if (!canStart(error)) return false;
        auto connection = install();
        bool ok = false;
        IoService::shared().runSync([&] { ok = connection->listen(port, ledger_, error); });
        return ok;
    }

    bool connectToHost(const std::string& host, uint16_t port, double timeoutSeconds, KVError* error) override {
        std::lock_guard op(operationMutex_);
        // Only a dotted IPv4 address: nothing is resolved, and no text turns into a broadcast address.
        in_addr parsed{};
        if (host.find('\0') != std::string::npos || inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
            if (error) *error = badParameterError("The host is not an IPv4 address");
            return false;
        }
        if (!canStart(error)) return false;
        auto connection = install();
        bool ok = false;
        const asio::ip::address_v4 address(ntohl(parsed.s_addr));
        IoService::shared().runSync([&] { ok = connection->connect(address, port, timeoutSeconds, error); });
        return ok;
    }

    void readDataToLength(size_t length, double timeoutSeconds, long tag) override {
        if (auto connection = current()) {
            IoService::shared().post([connection, length, timeoutSeconds, tag] {
                connection->queueRead(length, true, timeoutSeconds, tag);
            });
        }
    }

    void readData(double timeoutSeconds, long tag) override {
        if (auto connection = current()) {
            IoService::shared().post(
                [connection, timeoutSeconds, tag] { connection->queueRead(0, false, timeoutSeconds, tag); });
        }
    }

    void writeData(Bytes data, double timeoutSeconds, long tag) override {
        if (auto connection = current()) connection->write(std::move(data), timeoutSeconds, tag);
    }

    void disconnect() override {
        std::lock_guard op(operationMutex_);
        if (auto connection = current()) {
            connection->silence();
            IoService::shared().runSync([&] { connection->close(std::nullopt, true); });
        }
    }

    void disconnectAfterWriting() override {
        if (auto connection = current()) connection->refuseWritesThenClose();
    }

    bool isConnected() const override {
        auto connection = current();
        return connection && connection->phase() == TcpConnection::Phase::connected;
    }

    bool isDisconnected() const override {
        auto connection = current();
        return !connection || connection->phase() == TcpConnection::Phase::closed;
    }

    std::string connectedHost() const override {
        auto connection = current();
        return connection && connection->phase() == TcpConnection::Phase::connected ? connection->peerHost()
                                                                                     : std::string();
    }

    uint16_t connectedPort() const override {
        auto connection = current();
        return connection && connection->phase() == TcpConnection::Phase::connected ? connection->peerPort() : 0;
    }

    std::string copiedHost() const override {
        auto connection = current();
        return connection ? connection->copiedHost() : std::string();
    }

    uint16_t localPort() const override {
        auto connection = current();
        return connection ? connection->localPort() : 0;
    }

    void setAcceptLimits(TcpAcceptLimits limits) override { ledger_->setLimits(limits); }
    void setPreferredHosts(std::vector<std::string> hosts) override { ledger_->setPreferredHosts(std::move(hosts)); }
    size_t heldConnectionCount() const override { return ledger_->held(); }
    uint64_t refusedConnectionCount() const override { return ledger_->refused(); }
    uint64_t acceptPauseCount() const override { return ledger_->pauses(); }

private:
    std::shared_ptr<TcpConnection> current() const {
        std::lock_guard lock(mutex_);
        return connection_;
    }

    bool canStart(KVError* error) const {
        auto connection = current();
        if (connection && connection->phase() != TcpConnection::Phase::closed) {
            if (error) *error = badParameterError("The socket is already connected or accepting connections");
            return false;
        }
        return true;
    }

    // A fresh connection object becomes current before it starts, so that reads and writes asked for
    // from its first reports reach it.
    std::shared_ptr<TcpConnection> install() {
        auto connection = std::make_shared<TcpConnection>(weak_from_this(), delegate_, queue_);
        std::lock_guard lock(mutex_);
        connection_ = connection;
        return connection;
    }

    std::weak_ptr<AsyncTcpSocketDelegate> delegate_;
    std::shared_ptr<Queue> queue_;
    std::mutex operationMutex_;  // one start or disconnect at a time
    mutable std::mutex mutex_;
    std::shared_ptr<TcpConnection> connection_;
    // What the connections accepted by this socket hold, across every accept it is asked for.
    const std::shared_ptr<TcpAcceptLedger> ledger_ = std::make_shared<TcpAcceptLedger>();
};

void TcpConnection::accepted(const std::error_code& ec, const std::shared_ptr<TcpConnection>& peer) {
    if (phase_ != Phase::listening || ec == asio::error::operation_aborted) return;
    if (ec) {
        if (isTransientAcceptError(ec)) {
            acceptNext();
        } else if (isResourceAcceptError(ec)) {
            ledger_->countPause();
            acceptPauseLog().log("tcp listener on port %u: accept failed: %s; accepting again in %lld ms",
                                 static_cast<unsigned>(localPort_), ec.message().c_str(),
                                 static_cast<long long>(kAcceptRetryPause.count()));
            afterPause(&TcpConnection::acceptNext);
        } else {
            KVLog("tcp listener on port %u failed: %s; listening again", static_cast<unsigned>(localPort_),
                  ec.message().c_str());
            afterPause(&TcpConnection::reopen);
        }
        return;
    }
    // Gone before we could take it: announcing it would report its disconnect before its accept.
    if (!peer->notePeerOfAccepted()) {
        acceptNext();
        return;
    }
    // Past a bound it is closed here, on the I/O thread, so that a flood holds no more descriptors than
    // the bounds however slow the delegate queue is.
    const std::string host = peer->peerHost();
    const char* why = "";
    if (!ledger_->admit(host, &why)) {
        acceptRefusalLog().log("tcp listener on port %u refused a connection from %s: %s",
                               static_cast<unsigned>(localPort_), host.c_str(), why);
        peer->close(std::nullopt, false);
        acceptNext();
        return;
    }
    // The new connection reports to our delegate on our queue. If the report is dropped, the socket goes
    // with it and closes.
    auto socket = std::make_shared<TcpSocket>(delegate_, queue_, peer);
    peer->adoptAccepted(socket, ledger_, host);
    post([socket](AsyncTcpSocketDelegate& d, AsyncTcpSocket& listener) { d.socketDidAcceptNewSocket(listener, socket); },
         false);
    acceptNext();
}

}  // namespace

std::shared_ptr<AsyncTcpSocket> AsyncTcpSocket::create(std::weak_ptr<AsyncTcpSocketDelegate> delegate,
                                                       std::shared_ptr<Queue> delegateQueue) {
    return std::make_shared<TcpSocket>(std::move(delegate), queueOrMain(std::move(delegateQueue)));
}

}  // namespace platform::net
