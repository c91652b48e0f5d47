#include "link/KVSocketRequest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/net_tstamp.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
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

// Waits until the socket is ready for `events` (or reports an error or hang-up) or the deadline passes;
// false on time-out, error or when the control is cancelled meanwhile (or, for the read wait, when that wait
// was ended). `revents` gets what the socket reported.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline,
               const KVTCPSendControl* control, bool isReadWait = false, short* revents = nullptr) {
    for (;;) {
        if (control && (control->cancelled() || (isReadWait && control->readWaitEnded()))) return false;
        pollfd entries[3] = {{fd, events, 0},
                             {control ? control->wakeDescriptor() : -1, POLLIN, 0},
                             {control && isReadWait ? control->readWaitWakeDescriptor() : -1, POLLIN, 0}};
        const int ready = poll(entries, 3, millisecondsUntil(deadline));
        if (revents) *revents = entries[0].revents;
        if (ready > 0 && entries[0].revents != 0) return true;
        if (ready > 0) continue;  // a wake descriptor: what woke it is seen at the top
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Takes what the error queue holds (acknowledgment reports), so that poll no longer reports it.
void drainErrorQueue(int fd) {
    uint8_t discard[256];
    iovec data{discard, sizeof discard};
    alignas(cmsghdr) char entry[256];
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    for (;;) {
        header.msg_control = entry;
        header.msg_controllen = sizeof entry;
        if (recvmsg(fd, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
    }
}

// Asks the system to report, on the socket's error queue, when the peer's host has acknowledged the data
// written from now on; false when it cannot.
bool reportAcknowledgments(int fd) {
    const int flags = SOF_TIMESTAMPING_TX_ACK | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
    return setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

// After our last byte and the half-close: waits until the peer's host has acknowledged every byte, so that
// what the caller sends next, by another socket, reaches the peer after it (a write returns once the system
// has the bytes, which it may send later, and another flow may overtake them on the way). False on time-out,
// error, hang-up or cancel.
bool waitUntilAcknowledged(int fd, std::chrono::steady_clock::time_point deadline, const KVTCPSendControl* control) {
    for (;;) {
        int outstanding = 0;
        if (ioctl(fd, SIOCOUTQ, &outstanding) != 0) return false;
        if (outstanding <= 1) return true;  // all but our FIN
        short revents = 0;
        // Each acknowledgment asked for comes as an entry on the error queue, which poll reports as an error.
        if (!waitReady(fd, 0, deadline, control, false, &revents)) return false;
        drainErrorQueue(fd);
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
        if ((revents & POLLHUP) != 0 && ioctl(fd, SIOCOUTQ, &outstanding) == 0 && outstanding > 1) return false;
    }
}

// Ends the connection at once: what the system still holds of our frame is not sent any more.
void abandon(int fd) {
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(fd);
}

// After our last byte and the half-close: waits until the peer closes its end (end of stream or an error)
// or the deadline passes. Anything the peer writes meanwhile is read and dropped.
void waitForPeerClose(int fd, std::chrono::steady_clock::time_point deadline, KVTCPSendControl* control) {
    uint8_t discard[256];
    while (waitReady(fd, POLLIN, deadline, control, true)) {
        const ssize_t n = recv(fd, discard, sizeof discard, 0);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            drainErrorQueue(fd);  // a late acknowledgment report woke the wait
            continue;
        }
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
    if (control) control->advance(KVTCPSendControl::Stage::connecting);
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

    // Whoever controls the send is told once the peer's host has the frame.
    const bool awaitDelivery = control != nullptr && reportAcknowledgments(fd);
    if (control) control->advance(KVTCPSendControl::Stage::connected);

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
    // The half-close tells the peer the frame is whole; its FIN also makes the peer's host acknowledge at
    // once, where it might hold back the acknowledgment of data alone.
    const bool halfClosed = (awaitDelivery || readWait.count() > 0) && shutdown(fd, SHUT_WR) == 0;
    if (control) control->advance(KVTCPSendControl::Stage::written);
    if (awaitDelivery) {
        if (!halfClosed || !waitUntilAcknowledged(fd, writeDeadline, control)) {
            // Not known to be there: it must not arrive later either, after what was sent behind it.
            abandon(fd);
            return -1;
        }
        control->advance(KVTCPSendControl::Stage::delivered);
    } else if (control) {
        control->advance(KVTCPSendControl::Stage::delivered);  // as far as the system can tell us
    }
    if (halfClosed && readWait.count() > 0) {
        waitForPeerClose(fd,
                         std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(readWait),
                         control);
    }
    close(fd);
    return 0;
}
