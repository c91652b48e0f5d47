/*
 * Keeps a loopback port listening while no connection gets through, then on request lets one
 * through and reads its first frame. listenAt sets listener_, port_, address_ and filler_, and the
 * constructors depend on its result. takeFirstFrame works only after a listenAt that succeeded. It
 * accepts and closes the filling connection first, so that the waiting connection can be accepted.
 * close releases both descriptors and is also run by the destructor.
 */
#include "support/PortTakingNoConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sessiontest {

namespace {

// Takes host and port in host order and converts both to network order, as bind and connect
// expect.
sockaddr_in loopback(uint32_t host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);
    return address;
}

}  // namespace

PortTakingNoConnection::PortTakingNoConnection() { listenAt(INADDR_LOOPBACK, 0); }

PortTakingNoConnection::PortTakingNoConnection(uint16_t port) {
    for (uint32_t last = 3; last < 255; ++last) {
        if (listenAt((127u << 24) | last, port)) return;
    }
}

PortTakingNoConnection::~PortTakingNoConnection() { close(); }

bool PortTakingNoConnection::listenAt(uint32_t host, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopback(host, port);
    socklen_t length = sizeof address;
    // getsockname reads back the port that the system picked when `port` was 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 0) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return false;
    }
    listener_ = fd;
    port_ = ntohs(address.sin_port);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    address_ = text;
    // A backlog of 0 holds one connection waiting to be accepted; this one fills it. Its handshake is done
    // by the system before connect returns, so no wait is needed.
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(host, port_);
    // A failed connect leaves the listener open but filler_ at -1, so ready() reports the failure
    // even though this returns true.
    if (filler_ >= 0 && connect(filler_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(filler_);
        filler_ = -1;
    }
    return true;
}

namespace {

// Reads exactly `size` bytes from `fd` before `deadline`.
bool readAll(int fd, uint8_t* into, size_t size, std::chrono::steady_clock::time_point deadline) {
    size_t done = 0;
    // Each round polls with the time that is left, and returns false on timeout, on a poll or recv
    // error, or when the peer closes (recv gives 0).
    while (done < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) != 1) return false;
        const ssize_t n = recv(fd, into + done, size - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> PortTakingNoConnection::takeFirstFrame(std::chrono::milliseconds timeout) {
    if (listener_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (filler_ >= 0) {
        // The filling connection leaves the queue, which then has room again.
        const int filled = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (filled >= 0) ::close(filled);
        ::close(filler_);
        filler_ = -1;
    }
    pollfd entry{listener_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return std::nullopt;
    std::optional<std::vector<uint8_t>> payload;
    uint8_t length[2];
    if (readAll(connection, length, sizeof length, deadline)) {
        // The big-endian 16-bit length counts its own two bytes: 0x00 0x07 reads 5 payload bytes.
        // A length of 2 gives an empty payload, and 0 or 1 gives nullopt.
        const size_t frameLength = (size_t{length[0]} << 8) | length[1];
        std::vector<uint8_t> bytes(frameLength >= 2 ? frameLength - 2 : 0);
        if (frameLength >= 2 && readAll(connection, bytes.data(), bytes.size(), deadline)) payload = std::move(bytes);
    }
    ::close(connection);
    return payload;
}

void PortTakingNoConnection::close() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
    // Resetting both descriptors to -1 makes a second close, such as the destructor's, do nothing.
    filler_ = listener_ = -1;
}

}  // namespace sessiontest
