#include <asio/ip/udp.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/foundation/KVLog.h"
#include "platform/foundation/KVLogThrottle.h"
#include "platform/net/AsyncSocket.h"
#include "platform/net/IoService.h"
#include "platform/net/SocketError.h"
#include "platform/net/SocketSupport.h"

namespace platform::net {

namespace {

// Largest datagram we take in one receive (the 16-bit length limit of UDP).
constexpr size_t kMaxDatagram = 65535;

bool isTransientReceiveError(const std::error_code& ec) {
    // ICMP answers to earlier sends and interrupted calls leave the socket usable.
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
           ec == asio::error::network_unreachable || ec == asio::error::host_unreachable ||
           ec == asio::error::interrupted || ec == asio::error::would_block || ec == asio::error::message_size;
}

// What the owner sets for its channels (a socket can be bound again, each time with a new channel).
class ReceivePolicy {
public:
    void setLimits(UdpReceiveLimits limits) {
        std::lock_guard lock(mutex_);
        limits_ = limits;
    }
    void setPriorityHost(std::string host) {
        std::lock_guard lock(mutex_);
        priorityHost_ = std::move(host);
    }
    UdpReceiveLimits limits() const {
        std::lock_guard lock(mutex_);
        return limits_;
    }
    bool isPriority(const std::string& host) const {
        std::lock_guard lock(mutex_);
        return !priorityHost_.empty() && host == priorityHost_;
    }
    void countDrop(uint16_t localPort, size_t waiting, size_t waitingBytes) {
        ++dropped_;
        size_t leftOut = 0;
        if (dropLog_.admit(leftOut)) {
            KVLog("udp socket on port %u: receive queue full (%zu datagrams, %zu bytes waiting), dropped %zu datagrams",
                  static_cast<unsigned>(localPort), waiting, waitingBytes, leftOut + 1);
        }
    }
    uint64_t dropped() const { return dropped_; }

private:
    mutable std::mutex mutex_;
    UdpReceiveLimits limits_;
    std::string priorityHost_;
    std::atomic<uint64_t> dropped_{0};
    KVLogThrottle dropLog_;
};

// Received datagrams waiting for their report, in two lanes with a budget each.
class PendingDatagrams {
public:
    struct Datagram {
        Bytes data;
        std::string host;
        uint16_t port = 0;
    };

    // False when the datagram's lane has no room for it.
    bool push(Datagram datagram, bool priority, const UdpReceiveLimits& limits, size_t& waiting,
              size_t& waitingBytes) {
        std::lock_guard lock(mutex_);
        Lane& lane = priority ? priority_ : normal_;
        waiting = lane.datagrams.size();
        waitingBytes = lane.bytes;
        if (lane.datagrams.size() >= limits.maxPending || lane.bytes + datagram.data.size() > limits.maxPendingBytes) {
            return false;
        }
        lane.bytes += datagram.data.size();
        lane.datagrams.push_back(std::move(datagram));
        return true;
    }

    // The priority lane's oldest datagram, else the other lane's.
    std::optional<Datagram> pop() {
        std::lock_guard lock(mutex_);
        Lane& lane = priority_.datagrams.empty() ? normal_ : priority_;
        if (lane.datagrams.empty()) return std::nullopt;
        Datagram datagram = std::move(lane.datagrams.front());
        lane.datagrams.pop_front();
        lane.bytes -= datagram.data.size();
        return datagram;
    }

private:
    struct Lane {
        std::deque<Datagram> datagrams;
        size_t bytes = 0;
    };
    std::mutex mutex_;
    Lane priority_;
    Lane normal_;
};

// One bound socket, from bind to close. Its asio state is touched only on the I/O thread; handlers keep
// it alive with shared_from_this, so an owner letting go mid-receive is harmless.
class UdpChannel : public std::enable_shared_from_this<UdpChannel> {
public:
    UdpChannel(std::weak_ptr<AsyncUdpSocket> owner, std::weak_ptr<AsyncUdpSocketDelegate> delegate,
               std::shared_ptr<Queue> queue, std::shared_ptr<ReceivePolicy> policy)
        : owner_(std::move(owner)),
          delegate_(std::move(delegate)),
          queue_(std::move(queue)),
          policy_(std::move(policy)),
          socket_(IoService::shared().context()),
          buffer_(kMaxDatagram) {}
    ~UdpChannel() { releaseQueue(queue_); }
    UdpChannel(const UdpChannel&) = delete;
    UdpChannel& operator=(const UdpChannel&) = delete;

    // On the I/O thread from here on.
    bool bind(uint16_t port, KVError* error) {
        asio::error_code ec;
        socket_.open(asio::ip::udp::v4(), ec);
        // No address reuse: with it, another socket that asks for it too may bind the same port (one on a
        // single address even takes the datagrams sent there), and the system may give it this port
        // when it asks for any.
        if (!ec) socket_.set_option(asio::socket_base::broadcast(true), ec);
        if (!ec) socket_.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port), ec);
        asio::ip::udp::endpoint local;
        if (!ec) local = socket_.local_endpoint(ec);
        if (ec) {
            asio::error_code ignored;
            socket_.close(ignored);
            closed_ = true;
            if (error) *error = systemSocketError(ec);
            return false;
        }
        localPort_ = local.port();
        return true;
    }

    bool beginReceiving(KVError* error) {
        if (closed_) {
            if (error) *error = badParameterError("The socket is closed");
            return false;
        }
        if (!receiving_) {
            receiving_ = true;
            receiveNext();
        }
        return true;
    }

    // Ends the socket; with `report`, the delegate hears udpSocketDidClose with the error.
    void close(const std::optional<KVError>& error, bool report) {
        if (closed_) return;
        closed_ = true;
        localPort_ = 0;
        asio::error_code ignored;
        socket_.close(ignored);
        if (report) {
            post([error](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) { d.udpSocketDidClose(s, error); }, true);
        }
    }

    // From any thread: reports not yet made are dropped, except the closing one.
    void silence() { silenced_ = true; }
    bool isClosed() const { return closed_; }
    uint16_t localPort() const { return localPort_; }

private:
    void receiveNext() {
        socket_.async_receive_from(asio::buffer(buffer_), sender_,
                                   [self = shared_from_this()](const std::error_code& ec, size_t length) {
                                       self->received(ec, length);
                                   });
    }

    void received(const std::error_code& ec, size_t length) {
        if (closed_ || ec == asio::error::operation_aborted) return;
        if (ec) {
            if (isTransientReceiveError(ec)) {
                receiveNext();
            } else {
                close(systemSocketError(ec), true);
            }
            return;
        }
        PendingDatagrams::Datagram datagram{Bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length)),
                                            sender_.address().to_string(), sender_.port()};
        const bool priority = policy_->isPriority(datagram.host);
        size_t waiting = 0;
        size_t waitingBytes = 0;
        if (pending_.push(std::move(datagram), priority, policy_->limits(), waiting, waitingBytes)) {
            // One report per datagram queued; each takes whichever datagram is due then.
            queue_->async([self = shared_from_this()] { self->reportNext(); });
        } else {
            policy_->countDrop(localPort_, waiting, waitingBytes);
        }
        receiveNext();
    }

    // On the delegate queue.
    void reportNext() {
        auto datagram = pending_.pop();
        if (!datagram || silenced_) return;
        auto owner = owner_.lock();
        auto delegate = delegate_.lock();
        if (owner && delegate) delegate->udpSocketDidReceiveData(*owner, datagram->data, datagram->host, datagram->port);
    }

    // Hands a report to the delegate queue; it is made only if the socket and the delegate still exist.
    void post(std::function<void(AsyncUdpSocketDelegate&, AsyncUdpSocket&)> call, bool closing) {
        queue_->async([self = shared_from_this(), call = std::move(call), closing] {
            if (!closing && self->silenced_) return;
            auto owner = self->owner_.lock();
            auto delegate = self->delegate_.lock();
            if (owner && delegate) call(*delegate, *owner);
        });
    }

    std::weak_ptr<AsyncUdpSocket> owner_;
    std::weak_ptr<AsyncUdpSocketDelegate> delegate_;
    std::shared_ptr<Queue> queue_;
    const std::shared_ptr<ReceivePolicy> policy_;
    PendingDatagrams pending_;
    asio::ip::udp::socket socket_;
    std::vector<uint8_t> buffer_;
    asio::ip::udp::endpoint sender_;
    bool receiving_ = false;
    std::atomic<bool> closed_{false};
    std::atomic<bool> silenced_{false};
    std::atomic<uint16_t> localPort_{0};
};

// What the owner holds. Each bind makes a fresh channel, so a socket can be closed and bound again.
class UdpSocket final : public AsyncUdpSocket {
public:
    UdpSocket(std::weak_ptr<AsyncUdpSocketDelegate> delegate, std::shared_ptr<Queue> queue)
        : delegate_(std::move(delegate)), queue_(std::move(queue)) {}

    ~UdpSocket() override {
        // The owner let go: close without reporting (the handlers keep the channel alive meanwhile).
        if (auto channel = current()) {
            channel->silence();
            IoService::shared().runSync([&] { channel->close(std::nullopt, false); });
        }
        releaseQueue(queue_);
    }

    bool bindToPort(uint16_t port, KVError* error) override {
        std::lock_guard op(operationMutex_);
        if (auto existing = current(); existing && !existing->isClosed()) {
            if (error) *error = badParameterError("The socket is already bound");
            return false;
        }
        auto channel = std::make_shared<UdpChannel>(weak_from_this(), delegate_, queue_, policy_);
        bool ok = false;
        IoService::shared().runSync([&] { ok = channel->bind(port, error); });
        if (ok) {
            std::lock_guard lock(mutex_);
            channel_ = channel;
        }
        return ok;
    }

    bool beginReceiving(KVError* error) override {
        std::lock_guard op(operationMutex_);
        auto channel = current();
        if (!channel) {
            if (error) *error = badParameterError("The socket is not bound");
            return false;
        }
        bool ok = false;
        IoService::shared().runSync([&] { ok = channel->beginReceiving(error); });
        return ok;
    }

    void close() override {
        std::lock_guard op(operationMutex_);
        if (auto channel = current()) {
            channel->silence();
            IoService::shared().runSync([&] { channel->close(std::nullopt, true); });
        }
    }

    uint16_t localPort() const override {
        auto channel = current();
        return channel ? channel->localPort() : 0;
    }

    bool isClosed() const override {
        auto channel = current();
        return !channel || channel->isClosed();
    }

    void setReceiveLimits(UdpReceiveLimits limits) override { policy_->setLimits(limits); }
    void setPriorityHost(std::string host) override { policy_->setPriorityHost(std::move(host)); }
    uint64_t droppedDatagramCount() const override { return policy_->dropped(); }

private:
    std::shared_ptr<UdpChannel> current() const {
        std::lock_guard lock(mutex_);
        return channel_;
    }

    std::weak_ptr<AsyncUdpSocketDelegate> delegate_;
    std::shared_ptr<Queue> queue_;
    const std::shared_ptr<ReceivePolicy> policy_ = std::make_shared<ReceivePolicy>();
    std::mutex operationMutex_;  // one bind, begin or close at a time
    mutable std::mutex mutex_;
    std::shared_ptr<UdpChannel> channel_;
};

}  // namespace

std::shared_ptr<AsyncUdpSocket> AsyncUdpSocket::create(std::weak_ptr<AsyncUdpSocketDelegate> delegate,
                                                       std::shared_ptr<Queue> delegateQueue) {
    return std::make_shared<UdpSocket>(std::move(delegate), queueOrMain(std::move(delegateQueue)));
}

}  // namespace platform::net
