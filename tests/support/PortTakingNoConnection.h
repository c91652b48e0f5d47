#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sessiontest {

// A TCP port on a loopback address that takes no connection: a listener with the smallest accept queue,
// filled by one connection that is never accepted. The system then drops every further connection request
// without an answer (a refusal would end a connect at once), so a connect to it stays under way until the
// connecting side gives up, or until close() makes the next try refused.
class PortTakingNoConnection {
public:
    // On 127.0.0.1, at a port of the system's choice.
    PortTakingNoConnection();
    // At `port`, on the first loopback address from 127.0.0.3 on where that port is free: other tests'
    // sockets may hold it on some of them.
    explicit PortTakingNoConnection(uint16_t port);
    ~PortTakingNoConnection();
    PortTakingNoConnection(const PortTakingNoConnection&) = delete;
    PortTakingNoConnection& operator=(const PortTakingNoConnection&) = delete;

    // False when the listener or its filling connection could not be made.
    bool ready() const { return filler_ >= 0; }
    uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }
    // Closes the listener and its filling connection.
    void close();
    // From now on the port takes connections: the filling connection is let go, and the payload of the first
    // frame on the next connection the port takes is returned (nullopt when none comes within `timeout`).
    // A connect the app began while the port took none completes now too, when it tries again.
    std::optional<std::vector<uint8_t>> takeFirstFrame(std::chrono::milliseconds timeout);

private:
    // Listens at `host` (host order) and `port` (0: any) and fills the accept queue; false when the
    // address cannot be bound.
    bool listenAt(uint32_t host, uint16_t port);

    int listener_ = -1;
    int filler_ = -1;
    uint16_t port_ = 0;
    std::string address_;
};

}  // namespace sessiontest
