#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/KVAction.h"
#include "link/KVLinkConfig.h"
#include "platform/foundation/KVError.h"
#include "platform/foundation/KVLogThrottle.h"
#include "platform/net/AsyncSocket.h"

class KVTransportService;

// How a message is sent: 0 one datagram to the display's UDP port, 1 one frame on a fresh TCP connection
// to its TCP port. Any other value sends nothing.
enum KVVia : int {
    KVViaUDP = 0,
    KVViaTCP = 1,
};

// When a TCP send returns. `handed`: once the frame is handed to the system. `read`: once the display has
// read it as well, for a message that later ones must not overtake (a datagram sent next would otherwise
// often be handled first): the display closes its end of a connection when it finds no further frame, so
// the phone half-closes after its frame and waits for that close, KVLinkConfig::tcpReadWait at most.
enum class KVTCPDelivery { handed, read };

class KVTCPSendControl;

// Who hears the received payloads: the protocol handler.
class KVTransportServiceDelegate {
public:
    virtual ~KVTransportServiceDelegate() = default;
    // One datagram or one TCP frame's payload, with the sender's host text; called on the queue that
    // received it ("transport.udpService" or "transport.tcpService").
    virtual void service(KVTransportService& /*transport*/, const Bytes& /*message*/,
                         const std::string& /*fromHost*/) {}
};

// The phone's end of the display protocol at the level of bytes: listens for datagrams and for TCP
// connections carrying length-prefixed frames; sends through one-shot BSD sockets.
class KVTransportService : public platform::net::AsyncUdpSocketDelegate,
                           public platform::net::AsyncTcpSocketDelegate,
                           public std::enable_shared_from_this<KVTransportService> {
public:
    // Accepted connections held at once; a further one is closed as it is accepted, unless it comes from
    // the priority host or an awaited one (see setPriorityHost, setAwaitedHosts), or from a host that
    // holds none: a display answering discovery by TCP must not be shut out by strangers holding every
    // slot, so the oldest idle connection of the host holding the most makes room for it. Other hosts are
    // also held to KVLinkConfig::maxConnectionsPerHost each.
    static constexpr size_t kMaxConnections = 32;
    // Connections from hosts that held none, let in past kMaxConnections until this transport's queue has
    // made room for them: while the queue is busy, a flood from many hosts holds no more than this, nor more
    // than the descriptor limit leaves them (newcomerConnectionLimit).
    static constexpr size_t kMaxConnectionsWithNewcomers = 2 * kMaxConnections;
    // The connected display opens one connection per message and answers a whole batch of uploads at
    // once: its connections are held beyond kMaxConnections, up to priorityHostConnectionLimit, never
    // more than this.
    static constexpr size_t kMaxPriorityHostConnections = 2048;
    // Room the display's connections keep past everything other hosts can hold, however low the descriptor
    // limit: each one it opens while strangers hold every slot is let in, and takes a stranger's place.
    static constexpr size_t kPriorityHostShare = 8;
    // The largest payload a TCP frame carries: its 16-bit length counts its own two bytes.
    static constexpr size_t kMaxFramePayload = 0xFFFF - 2;

    // The process-wide transport, built with KVLinkConfig::shared() on first use.
    static KVTransportService& sharedInstance();
    static std::shared_ptr<KVTransportService> create(KVLinkConfig config = KVLinkConfig::shared());
    ~KVTransportService() override;

    std::shared_ptr<KVTransportServiceDelegate> delegate() const;
    void setDelegate(std::weak_ptr<KVTransportServiceDelegate> delegate);

    // Binds UDP and begins receiving, then accepts on TCP. NO when either fails (UDP failing leaves TCP
    // unstarted).
    bool start();
    // Closes the UDP socket, the listener and every accepted connection.
    void stop();
    // Waits for the deliveries that are running or queued on the transport's two queues. After stop()
    // and this, the delegate is not being called; whoever tears the delegate down calls it first. Must
    // not be called from those queues.
    void waitUntilIdle();

    // via 0: UDP to the display's UDP port; via 1: TCP to its TCP port; other values send nothing.
    // An empty host logs "warning: host is nil". YES when the datagram or frame was handed to the system.
    // A TCP send with a `control` can be cut short from another thread (KVTCPSendControl).
    bool sendActionData(const Bytes& payload, const std::string& host, int via, KVError* error = nullptr,
                        KVTCPDelivery delivery = KVTCPDelivery::handed, KVTCPSendControl* control = nullptr);
    // Frames the payload (length n + 2, big-endian, then the payload) and sends it on a fresh connection.
    // A payload over kMaxFramePayload is not sent.
    bool sendDataViaTCP(const Bytes& payload, const std::string& host, uint16_t port,
                        KVError* error = nullptr, KVTCPDelivery delivery = KVTCPDelivery::handed,
                        KVTCPSendControl* control = nullptr);
    bool sendDataViaUDP(const Bytes& payload, const std::string& host, uint16_t port, KVError* error = nullptr);

    const KVLinkConfig& config() const { return config_; }
    // The ports actually bound while running (the configured ones, or the system's pick for port 0);
    // 0 while stopped.
    uint16_t boundUdpPort() const;
    uint16_t boundTcpPort() const;
    // Accepted connections alive now.
    size_t connectedSocketCount() const;
    // How many connections the priority host and the awaited ones may make the listener hold: what the
    // process's descriptor limit leaves after KVLinkConfig::descriptorHeadroom, within
    // [kMaxConnections + kPriorityHostShare, kMaxPriorityHostConnections]. Taken from the limit when the
    // sockets are made (at creation and at every stop).
    static size_t priorityHostConnectionLimit(size_t descriptorLimit, size_t descriptorHeadroom);
    // How many connections hosts that held none may make the listener hold while the queue makes room for
    // them: from the same budget as the display's room, less its share, within
    // [kMaxConnections, kMaxConnectionsWithNewcomers]. Where the limit is low they get no room past the
    // slots: a flood of them then holds no more descriptors than the slots, and never the display's share.
    static size_t newcomerConnectionLimit(size_t descriptorLimit, size_t descriptorHeadroom);
    // Times the TCP listener paused for lack of descriptors or memory, and connections it closed at once
    // for a bound, since the last start or stop.
    uint64_t acceptPauseCount() const;
    uint64_t refusedConnectionCount() const;

    // The connected display's address (empty: none). Its datagrams are handled before others' and have
    // a queue budget of their own, and its TCP connections are not refused for lack of a slot: the oldest
    // connection of another host is closed instead, and when every slot is the display's own, its
    // connections are held beyond kMaxConnections up to kMaxPriorityHostConnections.
    void setPriorityHost(const std::string& host);
    std::string priorityHost() const;
    // The addresses a request waits on for an answer (a connect's verify result, an address query, a QR
    // check); empty: none. Their connections get in past the bounds like the priority host's, so that
    // strangers holding every slot cannot keep an answer out.
    void setAwaitedHosts(std::vector<std::string> hosts);
    // Datagrams dropped because the UDP queue was full.
    uint64_t droppedDatagramCount() const;

    // Socket reports.
    void udpSocketDidReceiveData(platform::net::AsyncUdpSocket& socket, const Bytes& data,
                                 const std::string& fromHost, uint16_t fromPort) override;
    void socketDidAcceptNewSocket(platform::net::AsyncTcpSocket& listener,
                                  std::shared_ptr<platform::net::AsyncTcpSocket> newSocket) override;
    void socketDidConnectToHost(platform::net::AsyncTcpSocket& socket, const std::string& host,
                                uint16_t port) override;
    void socketDidReadData(platform::net::AsyncTcpSocket& socket, const Bytes& data, long tag) override;
    void socketDidDisconnect(platform::net::AsyncTcpSocket& socket,
                             const std::optional<KVError>& error) override;

    // Use create().
    explicit KVTransportService(KVLinkConfig config);

private:
    enum ReadTag : long { kTagLength = 0, kTagPayload = 1 };

    // One accepted connection.
    struct Accepted {
        std::shared_ptr<platform::net::AsyncTcpSocket> socket;
        std::string host;                                    // the peer when it was accepted
        platform::foundation::Clock::time_point frameStart;  // when its current frame's length read began
        bool inFrame = false;                                // its length arrived, its payload not yet
    };

    void makeSockets();
    // The hosts let in past the bounds: the priority host and the awaited ones. Under socketsMutex_.
    std::vector<std::string> preferredHostsLocked() const;
    bool isPreferredLocked(const std::string& host) const;
    // Makes room for a connection from `host` by closing the oldest connection of a host that is not
    // preferred, one between frames if there is one: of any such host for a preferred one, of the hosts
    // holding the most for any other. Under socketsMutex_; false when all are preferred hosts'.
    bool makeRoomLocked(const std::string& host, bool fromBusiestHost);
    bool holdsConnectionLocked(const std::string& host) const;
    // Starts the read of the next frame's length, with the frame time-out from now.
    void readFrameLength(platform::net::AsyncTcpSocket& socket);
    // The frame time-out left for `socket`'s current frame; nothing when it is not listed.
    std::optional<double> frameTimeLeft(const platform::net::AsyncTcpSocket& socket, bool startingPayload);
    bool isListed(const platform::net::AsyncTcpSocket& socket) const;
    // Takes the connection out of the list; its socket is null when it was not there (the listener, or
    // after stop).
    Accepted removeAccepted(const platform::net::AsyncTcpSocket& socket);

    const KVLinkConfig config_;
    std::shared_ptr<platform::foundation::SerialQueue> udpQueue_;
    std::shared_ptr<platform::foundation::SerialQueue> tcpQueue_;
    std::shared_ptr<platform::net::AsyncUdpSocket> udpSocket_;
    std::shared_ptr<platform::net::AsyncTcpSocket> tcpSocket_;

    mutable std::mutex delegateMutex_;
    std::weak_ptr<KVTransportServiceDelegate> delegate_;

    // Guards connectedSockets_, running_, priorityHost_ and the socket pointers; a fixed mutex, since
    // start and stop replace the list.
    mutable std::mutex socketsMutex_;
    bool running_ = false;
    std::vector<Accepted> connectedSockets_;  // in order of acceptance
    std::string priorityHost_;
    std::vector<std::string> awaitedHosts_;
    size_t priorityHostLimit_ = kMaxConnections;

    // Lines any host can trigger, one per connection.
    KVLogThrottle acceptLog_;
    KVLogThrottle refuseLog_;
    KVLogThrottle frameLog_;
};
