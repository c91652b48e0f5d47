#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"

class KVTCPSendControl;

// One outgoing message on a plain BSD socket: one datagram, or one TCP connection that carries one frame
// and is closed. Blocks the calling thread (a TCP connect up to its time-out).
class KVSocketRequest {
public:
    explicit KVSocketRequest(std::string host = {}, uint16_t port = 0) : host_(std::move(host)), port_(port) {}

    const std::string& host() const { return host_; }
    void setHost(std::string host) { host_ = std::move(host); }
    uint16_t port() const { return port_; }
    void setPort(uint16_t port) { port_ = port; }
    // UDP: the payload; TCP: the whole frame, length field included.
    const std::vector<uint8_t>& data() const { return data_; }
    void setData(std::vector<uint8_t> data) { data_ = std::move(data); }

    // 0 when the datagram was handed to the system, -1 on failure (host not IPv4 text included).
    int sendViaUDP();
    // 0 when the frame was handed to the system, -1 on failure or when the connect takes longer than
    // `connectTimeout`. With a `readWait`, the connection is then half-closed and the call waits up to that
    // long for the peer to close its end, which it does once it has read everything sent (the result is
    // 0 whether or not it closed in time). With a `control`, the send can be cut short from another thread
    // and goes only while the control wants it (-1 otherwise), and the control learns whether the peer
    // closed in time.
    int sendViaTCP(platform::foundation::Seconds connectTimeout = platform::foundation::Seconds(10.0),
                   platform::foundation::Seconds readWait = platform::foundation::Seconds(0),
                   KVTCPSendControl* control = nullptr);

private:
    std::string host_;
    uint16_t port_ = 0;
    std::vector<uint8_t> data_;
};
