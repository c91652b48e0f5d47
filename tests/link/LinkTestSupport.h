#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/KVAction.h"
#include "link/KVLinkConfig.h"
#include "link/KVTransportService.h"

namespace linktest {

using namespace std::chrono_literals;

// Waits on a condition variable with a deadline for a predicate over guarded state.
template <typename State>
class Guarded {
public:
    template <typename F>
    void update(F&& change) {
        {
            std::lock_guard lock(mutex_);
            change(state_);
        }
        changed_.notify_all();
    }
    template <typename P>
    bool waitFor(P&& predicate, std::chrono::duration<double> timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return predicate(state_); });
    }
    State snapshot() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_{};
};

// Records what the transport delivers.
class RecordingTransportDelegate : public KVTransportServiceDelegate {
public:
    struct Message {
        Bytes payload;
        std::string host;
    };
    void service(KVTransportService&, const Bytes& message, const std::string& fromHost) override {
        messages.update([&](auto& list) { list.push_back({message, fromHost}); });
    }
    bool waitForCount(size_t count, std::chrono::duration<double> timeout = 5s) {
        return messages.waitFor([&](const auto& list) { return list.size() >= count; }, timeout);
    }
    Guarded<std::vector<Message>> messages;
};

// A phone-side configuration for loopback: the system picks the phone's ports; short time-outs.
inline KVLinkConfig loopbackConfig() {
    KVLinkConfig config;
    config.udpPort = 0;
    config.tcpPort = 0;
    config.broadcastAddress = "127.0.0.1";
    config.tcpConnectTimeout = 2s;
    return config;
}

// --- Plain sockets for the far end of a test.

inline sockaddr_in loopbackAddress(const char* host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host, &address.sin_addr);
    return address;
}

// A connection from the loopback address `from` (127.0.0.2, ...), so that it comes from another host.
// The port it takes there stays free for a test display that listens on that address (see
// FakeDisplay::sendTcp).
inline int connectTcpFrom(const char* from, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in local = loopbackAddress(from, 0);
    sockaddr_in remote = loopbackAddress("127.0.0.1", port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Where the i-th of many connections from other hosts comes from, `perHost` from each: 127.0.0.2 for the
// first `perHost`, then 127.0.0.3, ... (so that they stay within the listener's bound for one host).
inline std::string strangerAddress(size_t i, size_t perHost) { return "127.0.0." + std::to_string(2 + i / perHost); }

// A UDP socket bound to the loopback address `from`, for datagrams from another host.
class UdpSender {
public:
    explicit UdpSender(const char* from) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = loopbackAddress(from, 0);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~UdpSender() { close(fd_); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;
    bool send(const Bytes& payload, uint16_t port) const {
        sockaddr_in remote = loopbackAddress("127.0.0.1", port);
        return sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote) ==
               static_cast<ssize_t>(payload.size());
    }

private:
    int fd_ = -1;
};

inline int connectTcp(uint16_t port, const char* host = "127.0.0.1") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host, &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool writeAll(int fd, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// True when the peer closes the connection before the time-out.
inline bool waitForClose(int fd, std::chrono::milliseconds timeout = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        uint8_t byte;
        ssize_t n = recv(fd, &byte, 1, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
}

// A TCP listener on a free loopback port that takes one connection and reads it to its end.
class OneShotListener {
public:
    OneShotListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 4);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~OneShotListener() { close(fd_); }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

    // The bytes of the next connection, up to its close; empty when none came in time.
    std::optional<Bytes> readConnection(std::chrono::milliseconds timeout = 5000ms) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return std::nullopt;
        Bytes data;
        uint8_t buffer[4096];
        for (;;) {
            pollfd in{client, POLLIN, 0};
            if (poll(&in, 1, static_cast<int>(timeout.count())) <= 0) break;
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.insert(data.end(), buffer, buffer + n);
        }
        close(client);
        return data;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port on loopback where nothing listens: bound and closed again.
inline uint16_t closedTcpPort() {
    OneShotListener listener;
    return listener.port();
}

}  // namespace linktest
