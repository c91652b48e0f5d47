#pragma once

#include <cstdint>

namespace sessiontest {

// A TCP port on 127.0.0.1 that takes no connection: a listener with the smallest accept queue, filled by
// one connection that is never accepted. The system then drops every further connection request without
// an answer (a refusal would end a connect at once), so a connect to it stays under way until the
// connecting side gives up.
class PortTakingNoConnection {
public:
    PortTakingNoConnection();
    ~PortTakingNoConnection();
    PortTakingNoConnection(const PortTakingNoConnection&) = delete;
    PortTakingNoConnection& operator=(const PortTakingNoConnection&) = delete;

    // False when the listener or its filling connection could not be made.
    bool ready() const { return filler_ >= 0; }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    uint16_t port_ = 0;
};

}  // namespace sessiontest
