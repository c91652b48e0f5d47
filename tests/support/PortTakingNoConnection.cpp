#include "support/PortTakingNoConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sessiontest {

namespace {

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
    if (filler_ >= 0 && connect(filler_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(filler_);
        filler_ = -1;
    }
    return true;
}

void PortTakingNoConnection::close() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
    filler_ = listener_ = -1;
}

}  // namespace sessiontest
