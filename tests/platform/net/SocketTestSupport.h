#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/net/AsyncSocket.h"
#include "platform/net/IoService.h"

namespace nettest {

using platform::net::Bytes;
using namespace std::chrono_literals;

// How long a test waits for what must happen; only a failing test waits this long. Generous, since 32 MiB
// through a sanitized build on a loaded machine takes well over ten seconds.
constexpr auto kDeadline = std::chrono::seconds(60);

// A plain BSD socket descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline uint16_t localPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Whether a UDP socket that asks for address reuse can bind to 127.0.0.1 on `port`: if it can, it takes the
// datagrams sent there from whoever bound the port first.
inline bool udpBindWithReuseSucceeds(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A socket of `type` bound to 127.0.0.1 on a port the system chooses (listening when TCP and `listen`).
inline Fd boundLoopback(int type, bool listen = false) {
    Fd fd(::socket(AF_INET, type, 0));
    sockaddr_in address = loopback(0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fd();
    if (listen && ::listen(fd.get(), 16) != 0) return Fd();
    return fd;
}

inline Fd connectLoopback(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = loopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fd();
    int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // small writes go out as they are
    return fd;
}

inline bool waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

inline Fd acceptOne(int listener) {
    if (!waitReadable(listener, kDeadline)) return Fd();
    return Fd(::accept(listener, nullptr, nullptr));
}

inline bool sendAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
inline bool sendAll(int fd, const Bytes& data) { return sendAll(fd, data.data(), data.size()); }

// Reads until the peer closes or `limit` bytes came; empty optional when the deadline passes first.
inline std::optional<Bytes> receiveUntilClosed(int fd, size_t limit = SIZE_MAX) {
    Bytes all;
    uint8_t buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (all.size() < limit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(fd, left)) return std::nullopt;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        all.insert(all.end(), buffer, buffer + n);
    }
    return all;
}

// A control-channel frame: the big-endian length counts its own two bytes.
inline Bytes frame(const Bytes& payload) {
    Bytes out{static_cast<uint8_t>((payload.size() + 2) >> 8), static_cast<uint8_t>((payload.size() + 2) & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes pattern(size_t size, uint8_t seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

// Waits until every report the I/O thread has made so far has been delivered on `queue`.
inline void flushReports(platform::foundation::Queue& queue) {
    platform::net::IoService::shared().runSync([] {});
    queue.sync([] {});
}

// Records every report of the TCP sockets it serves, and lets a test react on the delegate queue.
class TcpRecorder : public platform::net::AsyncTcpSocketDelegate {
public:
    enum class Kind { accept, connect, read, write, partial, disconnect };
    struct Event {
        Kind kind;
        platform::net::AsyncTcpSocket* socket;
        Bytes data;
        long tag = 0;
        std::optional<KVError> error;
        std::string host;  // connect: the peer; read: the socket's copied host when the read was reported
        size_t bytesDone = 0;
        std::shared_ptr<platform::net::AsyncTcpSocket> accepted;
    };

    // Runs on the delegate queue after an event was recorded.
    std::function<void(platform::net::AsyncTcpSocket&, const Event&)> react;

    void socketDidAcceptNewSocket(platform::net::AsyncTcpSocket& listener,
                                  std::shared_ptr<platform::net::AsyncTcpSocket> socket) override {
        record(listener, {Kind::accept, &listener, {}, 0, {}, {}, 0, std::move(socket)});
    }
    void socketDidConnectToHost(platform::net::AsyncTcpSocket& s, const std::string& host, uint16_t) override {
        record(s, {Kind::connect, &s, {}, 0, {}, host, 0, {}});
    }
    void socketDidReadData(platform::net::AsyncTcpSocket& s, const Bytes& data, long tag) override {
        record(s, {Kind::read, &s, data, tag, {}, s.copiedHost(), 0, {}});
    }
    void socketDidWriteData(platform::net::AsyncTcpSocket& s, long tag) override {
        record(s, {Kind::write, &s, {}, tag, {}, {}, 0, {}});
    }
    void socketDidWritePartialData(platform::net::AsyncTcpSocket& s, size_t done, long tag) override {
        record(s, {Kind::partial, &s, {}, tag, {}, {}, done, {}});
    }
    void socketDidDisconnect(platform::net::AsyncTcpSocket& s, const std::optional<KVError>& error) override {
        record(s, {Kind::disconnect, &s, {}, 0, error, {}, 0, {}});
    }

    bool waitUntil(const std::function<bool(const std::vector<Event>&)>& predicate) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return predicate(events_); });
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> eventsOf(Kind kind, const platform::net::AsyncTcpSocket* socket = nullptr) const {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.kind == kind && (!socket || e.socket == socket)) out.push_back(e);
        return out;
    }
    static size_t count(const std::vector<Event>& events, Kind kind) {
        return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](auto& e) { return e.kind == kind; }));
    }

private:
    void record(platform::net::AsyncTcpSocket& socket, Event event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        if (react) react(socket, event);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Makes the recorder read its listener's connections the way the link's transport does: 2 bytes (tag 0),
// then the length they give less 2 (tag 1), forever. Payloads are the reads with tag 1.
inline void readFramesLikeTheTransport(TcpRecorder& recorder) {
    using Kind = TcpRecorder::Kind;
    recorder.react = [](platform::net::AsyncTcpSocket& socket, const TcpRecorder::Event& e) {
        if (e.kind == Kind::accept) e.accepted->readDataToLength(2, platform::net::kNoTimeout, 0);
        if (e.kind == Kind::read && e.tag == 0) {
            const size_t length = (size_t{e.data[0]} << 8) | e.data[1];
            socket.readDataToLength(length - 2, platform::net::kNoTimeout, 1);
        }
        if (e.kind == Kind::read && e.tag == 1) socket.readDataToLength(2, platform::net::kNoTimeout, 0);
    };
}

}  // namespace nettest
