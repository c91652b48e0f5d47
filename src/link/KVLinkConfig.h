#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/Dispatch.h"

// Ports, addresses and time-outs of the display link. The defaults are what the display speaks; tests
// shrink the times and move the ports so that several suites run side by side on loopback.
struct KVLinkConfig {
    using Seconds = platform::foundation::Seconds;

    // Where the phone listens.
    uint16_t udpPort = 7990;     // datagrams from the display
    uint16_t tcpPort = 7991;     // frames from the display
    uint16_t streamPort = 7993;  // the mirrored screen's H.264 stream

    // Where the display listens.
    uint16_t displayUdpPort = 7990;
    uint16_t displayTcpPort = 7991;

    // Discovery requests go here.
    std::string broadcastAddress = "255.255.255.255";

    // One-shot TCP sender: how long a connect may take.
    Seconds tcpConnectTimeout{10.0};
    // How long a TCP send that later messages must not overtake waits, after its frame, for the display to
    // have read it (KVTCPDelivery::read). A moment: order is kept for a display that reads promptly, and
    // never costs seconds.
    Seconds tcpReadWait{0.2};
    // How long a datagram the user gives (key, pointer, touch and stroke bytes, a pen message by UDP) waits
    // behind a TCP message the display has not yet read, at most (KVOrderedSender).
    Seconds datagramOrderWait{0.2};
    // Past that, the datagram still waits for the display's host to have the TCP message at least (to have
    // acknowledged it), so that it never reaches the display first. While it does, a send that has not come
    // a stage further (connected, written, acknowledged) for this long has stalled (its connect does not
    // complete: a display out of reach): it is not sent at all, nor the messages after it up to the
    // datagram's, and the datagram goes.
    Seconds datagramDeliveryWait{0.3};
    // How long a connect request waits for the display's verify result.
    Seconds connectTimeout{10.0};
    // How long an address query by TCP waits for the node-info answer.
    Seconds nodeInfoTimeout{5.0};
    // The QR check: node-info rounds to the code's addresses, each waiting this long.
    Seconds qrCheckRoundTimeout{5.0};
    unsigned qrCheckRounds = 5;
    // Pause between the discovery requests of requestServerListTimes.
    Seconds discoveryInterval{1.0};
    // Heartbeat period, and the silence after which the connection counts as lost.
    Seconds heartbeatPeriod{2.0};
    Seconds heartbeatLossTime{60.0};

    // Bounds on what other hosts can make the link hold.
    // An accepted TCP connection is closed when a whole frame has not arrived within this time (counted
    // from the connection or from its previous frame).
    Seconds tcpFrameTimeout{10.0};
    // Received datagrams waiting for the UDP queue, by count and by bytes; more are dropped.
    size_t udpQueueLimit = 1024;
    size_t udpQueueByteLimit = size_t{4} << 20;
    // Accepted TCP connections held at once from one host other than the connected display and the
    // hosts a request waits on; a further one is closed as it is accepted.
    size_t maxConnectionsPerHost = 4;
    // Descriptors kept free of the connected display's (and awaited hosts') TCP connections, for the
    // app's own sends, data connections and files: their connections are held up to the process's
    // descriptor limit less this (KVTransportService::priorityHostConnectionLimit), and those of hosts
    // that held none to less still (KVTransportService::newcomerConnectionLimit).
    size_t descriptorHeadroom = 256;
    // Displays the list holds; when it is full, a new display takes the place of the one heard from least
    // recently (never the connected one).
    size_t maxDisplays = 256;
    // Displays one sender address can add to the list (a real display has one uid per address); answers
    // naming further uids from that address are dropped.
    size_t maxDisplaysPerAddress = 4;

    // The configuration the process-wide instances (sharedInstance) are built with. Set it before the
    // first sharedInstance call; later changes do not reach instances already made.
    static KVLinkConfig shared();
    static void setShared(const KVLinkConfig& config);
};
