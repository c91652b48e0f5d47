#include "link/KVSocketRequest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "link/KVTCPSendControl.h"
#include "platform/foundation/KVLog.h"

namespace {

// The destination as an IPv4 socket address; false for text that is not a dotted IPv4 address (never
// read as 255.255.255.255, which inet_addr answers for bad text).
bool makeAddress(const std::string& host, uint16_t port, sockaddr_in& address) {
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until the socket is ready for `events` or the deadline passes; false on time-out, error or when
// the control is cancelled meanwhile.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline,
               const KVTCPSendControl* control) {
    for (;;) {
        if (control && control->cancelled()) return false;
        pollfd entries[2] = {{fd, events, 0}, {control ? control->wakeDescriptor() : -1, POLLIN, 0}};
        const int ready = poll(entries, 2, millisecondsUntil(deadline));
        if (ready > 0 && entries[0].revents != 0) return true;
        if (ready > 0) continue;  // the wake descriptor: the cancel is seen at the top
        if (ready == 0 || errno != EINTR) return false;
    }
}

// After our last byte: half-closes the connection and waits until the peer closes its end (end of stream
// or an error) or the deadline passes. Anything the peer writes meanwhile is read and dropped.
void waitForPeerClose(int fd, std::chrono::steady_clock::time_point deadline, KVTCPSendControl* control) {
    if (shutdown(fd, SHUT_WR) != 0) return;
    uint8_t discard[256];
    while (waitReady(fd, POLLIN, deadline, control)) {
        const ssize_t n = recv(fd, discard, sizeof discard, 0);
        if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))) continue;
        if (control) control->setPeerClosed();
        return;
    }
}

}  // namespace

int KVSocketRequest::sendViaUDP() {
    sockaddr_in address;
    if (!makeAddress(host_, port_, address)) {
        std::printf("invalid address error: %s is not an IPv4 address\n", host_.c_str());
        std::fflush(stdout);
        return -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("create socket error: %s(errno: %d)\n", std::strerror(errno), errno);
        std::fflush(stdout);
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        std::printf("setopt error: %s(errno: %d)\n", std::strerror(errno), errno);
        std::fflush(stdout);
        close(fd);
        return -1;
    }
    if (sendto(fd, data_.data(), data_.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
               sizeof address) < 0) {
        std::printf("sendto error: %s(errno: %d)\n", std::strerror(errno), errno);
        std::fflush(stdout);
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

int KVSocketRequest::sendViaTCP(platform::foundation::Seconds connectTimeout,
                                platform::foundation::Seconds readWait, KVTCPSendControl* control) {
    if (control && !control->shouldSend()) return -1;
    sockaddr_in address;
    if (!makeAddress(host_, port_, address)) {
        KVLog("invalid address error: %s is not an IPv4 address", host_.c_str());
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;

    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        KVLog("failed to set non-block mode");
        close(fd);
        return -1;
    }

    auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(connectTimeout);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A refusal the system knows at once ends here; a connect in progress is waited for.
        if (errno != EINPROGRESS && errno != EINTR) {
            close(fd);
            return -1;
        }
        if (!waitReady(fd, POLLOUT, deadline, control)) {
            close(fd);
            return -1;
        }
        int pending = 0;
        socklen_t length = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) < 0 || pending != 0) {
            close(fd);
            return -1;
        }
    }

    // The connect may have taken a while: the frame goes only if it is still wanted.
    if (control && !control->shouldSend()) {
        close(fd);
        return -1;
    }

    // One frame; a part the system does not take at once is sent when the socket is writable again.
    size_t sent = 0;
    auto writeDeadline = std::chrono::steady_clock::now() + timeout;
    while (sent < data_.size()) {
        ssize_t n = send(fd, data_.data() + sent, data_.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            waitReady(fd, POLLOUT, writeDeadline, control))
            continue;
        close(fd);
        return -1;
    }
    if (readWait.count() > 0) {
        waitForPeerClose(fd,
                         std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(readWait),
                         control);
    }
    close(fd);
    return 0;
}
