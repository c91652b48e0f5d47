/*
 * Owns the listening UDP and TCP sockets, passes each received datagram or TCP frame payload to
 * the delegate, and sends each outgoing message through a fresh blocking KVSocketRequest.
 * socketsMutex_ guards the sockets, running_, the preferred hosts and connectedSockets_, the list
 * that holds each accepted connection; the sockets are rebuilt after every stop. An accepted
 * connection alternates a two-byte length read and a payload read, both bounded by one per-frame
 * time budget from frameTimeLeft. When the list is full, a preferred host or a host holding no
 * connection can displace a connection of another host.
 */
#include "link/KVTransportService.h"

#include <algorithm>
#include <unordered_map>

#include "link/KVSocketRequest.h"
#include "platform/foundation/KVLog.h"
#include "platform/system/DescriptorLimit.h"

using platform::foundation::SerialQueue;
using platform::net::AsyncTcpSocket;
using platform::net::AsyncUdpSocket;
using platform::net::kNoTimeout;

KVTransportService& KVTransportService::sharedInstance() {
    // Made once (thread-safe static) and never destroyed: its queues may be running at exit.
    static std::shared_ptr<KVTransportService>* instance = new std::shared_ptr<KVTransportService>(create());
    return **instance;
}

// Built in two steps because makeSockets calls weak_from_this, which yields an empty pointer until
// a shared_ptr owns the object, so it cannot run inside the constructor.
std::shared_ptr<KVTransportService> KVTransportService::create(KVLinkConfig config) {
    auto transport = std::make_shared<KVTransportService>(std::move(config));
    transport->makeSockets();
    return transport;
}

KVTransportService::KVTransportService(KVLinkConfig config)
    : config_(std::move(config)),
      udpQueue_(SerialQueue::create("transport.udpService")),
      tcpQueue_(SerialQueue::create("transport.tcpService")) {}

// Closes both listeners and every accepted connection still listed.
KVTransportService::~KVTransportService() {
    if (udpSocket_) udpSocket_->close();
    if (tcpSocket_) tcpSocket_->disconnect();
    for (auto& entry : connectedSockets_) entry.socket->disconnect();
}

// Fresh, unbound sockets: made at creation and again after every stop, so each start binds sockets that
// were never bound before.
void KVTransportService::makeSockets() {
    std::weak_ptr<KVTransportService> self = weak_from_this();
    auto udp = AsyncUdpSocket::create(self, udpQueue_);
    udp->setReceiveLimits({config_.udpQueueLimit, config_.udpQueueByteLimit});
    auto tcp = AsyncTcpSocket::create(self, tcpQueue_);
    // Enforced as connections are accepted, on the I/O thread: however slow this transport's queue is, a
    // flood holds no more descriptors than this.
    const size_t descriptorLimit = platform::system::descriptorLimit();
    const size_t priorityLimit = priorityHostConnectionLimit(descriptorLimit, config_.descriptorHeadroom);
    tcp->setAcceptLimits({kMaxConnections, config_.maxConnectionsPerHost, priorityLimit,
                          newcomerConnectionLimit(descriptorLimit, config_.descriptorHeadroom)});
    // The sockets are built outside the lock; publishing them with the current priority and
    // awaited hosts under socketsMutex_ means a concurrent setPriorityHost or setAwaitedHosts is
    // either seen here or updates the new sockets afterwards.
    std::lock_guard lock(socketsMutex_);
    priorityHostLimit_ = priorityLimit;
    udp->setPriorityHost(priorityHost_);
    tcp->setPreferredHosts(preferredHostsLocked());
    udpSocket_ = std::move(udp);
    tcpSocket_ = std::move(tcp);
}

void KVTransportService::setPriorityHost(const std::string& host) {
    std::lock_guard lock(socketsMutex_);
    priorityHost_ = host;
    udpSocket_->setPriorityHost(host);
    tcpSocket_->setPreferredHosts(preferredHostsLocked());
}

void KVTransportService::setAwaitedHosts(std::vector<std::string> hosts) {
    std::lock_guard lock(socketsMutex_);
    awaitedHosts_ = std::move(hosts);
    tcpSocket_->setPreferredHosts(preferredHostsLocked());
}

// Awaited hosts followed by the priority host when one is set; a host that is both appears twice.
std::vector<std::string> KVTransportService::preferredHostsLocked() const {
    std::vector<std::string> hosts = awaitedHosts_;
    if (!priorityHost_.empty()) hosts.push_back(priorityHost_);
    return hosts;
}

bool KVTransportService::isPreferredLocked(const std::string& host) const {
    // An empty host never matches, even while no priority host is set and priorityHost_ is empty.
    if (host.empty()) return false;
    return host == priorityHost_ || std::find(awaitedHosts_.begin(), awaitedHosts_.end(), host) != awaitedHosts_.end();
}

std::string KVTransportService::priorityHost() const {
    std::lock_guard lock(socketsMutex_);
    return priorityHost_;
}

uint64_t KVTransportService::droppedDatagramCount() const {
    std::lock_guard lock(socketsMutex_);
    return udpSocket_->droppedDatagramCount();
}

std::shared_ptr<KVTransportServiceDelegate> KVTransportService::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void KVTransportService::setDelegate(std::weak_ptr<KVTransportServiceDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

bool KVTransportService::start() {
    std::shared_ptr<AsyncUdpSocket> udp;
    std::shared_ptr<AsyncTcpSocket> tcp;
    {
        std::lock_guard lock(socketsMutex_);
        if (running_) return false;  // already listening: the sockets are bound
        udp = udpSocket_;
        tcp = tcpSocket_;
    }
    KVError error;
    // A failed bind returns with running_ still false and the same sockets kept.
    if (!udp->bindToPort(config_.udpPort, &error)) {
        KVLog("udp bind to port %u failed: %s", static_cast<unsigned>(config_.udpPort), error.description.c_str());
        return false;
    }
    if (!udp->beginReceiving(&error)) {
        KVLog("udp receive failed: %s", error.description.c_str());
        udp->close();
        // The UDP socket was bound and is now closed, so both are replaced with unbound ones
        // before returning.
        makeSockets();
        return false;
    }
    {
        std::lock_guard lock(socketsMutex_);
        // running_ turns true before the TCP listener starts, so a connection reported as soon as
        // it is accepted is listed instead of disconnected; entries left from before are dropped.
        connectedSockets_.clear();
        running_ = true;
    }
    if (!tcp->acceptOnPort(config_.tcpPort, &error)) {
        KVLog("tcp accept on port %u failed: %s", static_cast<unsigned>(config_.tcpPort), error.description.c_str());
        return false;
    }
    return true;
}

void KVTransportService::stop() {
    std::shared_ptr<AsyncUdpSocket> udp;
    std::shared_ptr<AsyncTcpSocket> tcp;
    std::vector<Accepted> accepted;
    {
        std::lock_guard lock(socketsMutex_);
        udp = udpSocket_;
        tcp = tcpSocket_;
        // The list is swapped out under the lock, so socketDidDisconnect for these connections
        // finds nothing and returns, and a connection accepted meanwhile is refused because
        // running_ is false.
        accepted.swap(connectedSockets_);
        running_ = false;
    }
    udp->close();
    tcp->disconnect();
    // The accepted connections were held only by the list; close them with it.
    for (auto& entry : accepted) entry.socket->disconnect();
    makeSockets();
}

void KVTransportService::waitUntilIdle() {
    // Since each queue is serial, an empty synchronous block returns only after everything queued
    // before it on that queue has run.
    udpQueue_->sync([] {});
    tcpQueue_->sync([] {});
}

uint16_t KVTransportService::boundUdpPort() const {
    std::lock_guard lock(socketsMutex_);
    return running_ ? udpSocket_->localPort() : 0;
}

uint16_t KVTransportService::boundTcpPort() const {
    std::lock_guard lock(socketsMutex_);
    return running_ ? tcpSocket_->localPort() : 0;
}

size_t KVTransportService::connectedSocketCount() const {
    std::lock_guard lock(socketsMutex_);
    return connectedSockets_.size();
}

size_t KVTransportService::priorityHostConnectionLimit(size_t descriptorLimit, size_t descriptorHeadroom) {
    // Descriptors left after the headroom, held between kMaxConnections + kPriorityHostShare and
    // kMaxPriorityHostConnections; with a descriptor limit of 256 and a headroom of 300, left is 0
    // and the result is the lower bound.
    const size_t left = descriptorLimit > descriptorHeadroom ? descriptorLimit - descriptorHeadroom : 0;
    return std::clamp(left, kMaxConnections + kPriorityHostShare, kMaxPriorityHostConnections);
}

size_t KVTransportService::newcomerConnectionLimit(size_t descriptorLimit, size_t descriptorHeadroom) {
    const size_t displayRoom = priorityHostConnectionLimit(descriptorLimit, descriptorHeadroom);
    // displayRoom is at least kMaxConnections + kPriorityHostShare, so the subtraction cannot wrap
    // and gives at least kMaxConnections.
    return std::clamp(displayRoom - kPriorityHostShare, kMaxConnections, kMaxConnectionsWithNewcomers);
}

uint64_t KVTransportService::acceptPauseCount() const {
    std::lock_guard lock(socketsMutex_);
    return tcpSocket_->acceptPauseCount();
}

uint64_t KVTransportService::refusedConnectionCount() const {
    std::lock_guard lock(socketsMutex_);
    return tcpSocket_->refusedConnectionCount();
}

bool KVTransportService::sendActionData(const Bytes& payload, const std::string& host, int via,
                                        KVError* error, KVTCPDelivery delivery, KVTCPSendControl* control) {
    // A false result leaves error untouched: neither send below writes it.
    if (host.empty()) {
        KVLog("warning: host is nil");
        return false;
    }
    switch (via) {
        case KVViaUDP:
            return sendDataViaUDP(payload, host, config_.displayUdpPort, error);
        case KVViaTCP:
            return sendDataViaTCP(payload, host, config_.displayTcpPort, error, delivery, control);
        default:
            return false;
    }
}

bool KVTransportService::sendDataViaTCP(const Bytes& payload, const std::string& host, uint16_t port,
                                        KVError* /*error*/, KVTCPDelivery delivery,
                                        KVTCPSendControl* control) {
    // The length counts its own two bytes; a payload it cannot describe is not sent.
    if (payload.size() > kMaxFramePayload) {
        KVLog("tcp payload of %zu bytes is too large to send", payload.size());
        return false;
    }
    // A 10-byte payload gives length 12, sent big-endian as 0x00 0x0C before the payload.
    const size_t length = payload.size() + 2;
    Bytes frame;
    frame.reserve(length);
    frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.push_back(static_cast<uint8_t>(length & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());

    KVSocketRequest request(host, port);
    request.setData(std::move(frame));
    // Only KVTCPDelivery::read makes the send wait for the peer to close after writing; other
    // deliveries pass no read wait.
    const auto readWait =
        delivery == KVTCPDelivery::read ? config_.tcpReadWait : platform::foundation::Seconds(0);
    // Blocks the calling thread through the connect and the write, and through the read wait when
    // there is one.
    return request.sendViaTCP(config_.tcpConnectTimeout, readWait, control) >= 0;
}

bool KVTransportService::sendDataViaUDP(const Bytes& payload, const std::string& host, uint16_t port,
                                        KVError* /*error*/) {
    KVSocketRequest request(host, port);
    request.setData(payload);
    return request.sendViaUDP() >= 0;
}

void KVTransportService::udpSocketDidReceiveData(AsyncUdpSocket& socket, const Bytes& data,
                                                 const std::string& fromHost, uint16_t /*fromPort*/) {
    {
        std::lock_guard lock(socketsMutex_);
        // A report from a socket already replaced by makeSockets is ignored; the delegate is then
        // called outside the lock.
        if (&socket != udpSocket_.get()) return;
    }
    if (auto target = delegate()) target->service(*this, data, fromHost);
}

void KVTransportService::socketDidAcceptNewSocket(AsyncTcpSocket& /*listener*/,
                                                  std::shared_ptr<AsyncTcpSocket> newSocket) {
    const std::string host = newSocket->connectedHost();
    {
        std::lock_guard lock(socketsMutex_);
        // After stop, or before start sets running_, an accepted connection is closed at once.
        if (!running_) {
            newSocket->disconnect();
            return;
        }
        if (connectedSockets_.size() >= kMaxConnections) {
            // The listener has let this one in past the bound only for the connected display or a host a
            // request waits on, which other hosts must not be able to shut out by holding every slot, or
            // for a host that holds none, such as a display answering discovery by TCP.
            const bool served =
                isPreferredLocked(host)
                    ? makeRoomLocked(host, false) || connectedSockets_.size() < priorityHostLimit_
                    : !holdsConnectionLocked(host) && makeRoomLocked(host, true);
            // A preferred host evicts a connection of a non-preferred host, or else is let in
            // while the list is under priorityHostLimit_; any other host is let in only if it
            // holds no connection, by evicting one from the busiest non-preferred host.
            if (!served) {
                refuseLog_.log("tcp socket %p from %s refused: %zu connections already open",
                               static_cast<void*>(newSocket.get()), host.c_str(), connectedSockets_.size());
                newSocket->disconnect();
                return;
            }
        }
        // New entries start between frames with frameStart set to now, so the first length read
        // gets the whole frame time.
        connectedSockets_.push_back({newSocket, host, platform::foundation::Clock::now(), false});
        acceptLog_.log("tcp socket %p from %s connected", static_cast<void*>(newSocket.get()),
                       newSocket->copiedHost().c_str());
    }
    // Started after the lock is released; frameTimeLeft takes socketsMutex_ itself.
    readFrameLength(*newSocket);
}

// Closes one connection held by a non-preferred host, choosing the oldest entry between frames,
// else the oldest mid-frame one; with fromBusiestHost, only entries of the host or hosts holding
// the most count. Example: entries A (in frame), B, A (between frames): A holds 2, B 1, so B is
// skipped, the first A becomes the victim, the second A replaces it for being between frames and
// the loop stops. False when no entry qualifies.
bool KVTransportService::makeRoomLocked(const std::string& host, bool fromBusiestHost) {
    std::unordered_map<std::string, size_t> held;
    size_t most = 0;
    if (fromBusiestHost) {
        for (const auto& entry : connectedSockets_) {
            if (!isPreferredLocked(entry.host)) most = std::max(most, ++held[entry.host]);
        }
    }
    auto victim = connectedSockets_.end();
    for (auto it = connectedSockets_.begin(); it != connectedSockets_.end(); ++it) {
        if (isPreferredLocked(it->host) || (fromBusiestHost && held[it->host] != most)) continue;
        if (victim == connectedSockets_.end() || (victim->inFrame && !it->inFrame)) victim = it;
        if (!victim->inFrame) break;  // the oldest one between frames
    }
    if (victim == connectedSockets_.end()) return false;
    refuseLog_.log("tcp socket %p from %s closed to make room for a connection from %s",
                   static_cast<void*>(victim->socket.get()), victim->host.c_str(), host.c_str());
    // Taken out of the entry before the erase so the connection stays alive through its
    // disconnect.
    auto socket = std::move(victim->socket);
    connectedSockets_.erase(victim);
    socket->disconnect();
    tcpQueue_->async([socket] {});  // released after this report returns
    return true;
}

bool KVTransportService::holdsConnectionLocked(const std::string& host) const {
    return std::any_of(connectedSockets_.begin(), connectedSockets_.end(),
                       [&](const auto& entry) { return entry.host == host; });
}

void KVTransportService::socketDidConnectToHost(AsyncTcpSocket& socket, const std::string& host, uint16_t port) {
    KVLog("host %p did connected to host:%s port:%d", static_cast<void*>(&socket), host.c_str(), port);
}

// Marks whether the connection is mid-frame and returns the read time-out left; a length read
// restarts the frame clock. With tcpFrameTimeout 5 s, a length arriving after 3.2 s leaves 1.8 s
// for the payload; after 5.4 s it gives 0.001. nullopt for an unlisted connection stops its
// reading.
std::optional<double> KVTransportService::frameTimeLeft(const AsyncTcpSocket& socket, bool startingPayload) {
    const double limit = config_.tcpFrameTimeout.count();
    const auto now = platform::foundation::Clock::now();
    std::lock_guard lock(socketsMutex_);
    auto found = std::find_if(connectedSockets_.begin(), connectedSockets_.end(),
                              [&](const auto& entry) { return entry.socket.get() == &socket; });
    if (found == connectedSockets_.end()) return std::nullopt;
    found->inFrame = startingPayload;
    if (!startingPayload) found->frameStart = now;
    // A limit of 0 or less lets frames take any time.
    if (limit <= 0) return kNoTimeout;
    const double left = limit - std::chrono::duration<double>(now - found->frameStart).count();
    return std::max(left, 0.001);  // a read needs some time-out; this one ends at once
}

void KVTransportService::readFrameLength(AsyncTcpSocket& socket) {
    if (auto timeout = frameTimeLeft(socket, false)) socket.readDataToLength(2, *timeout, kTagLength);
}

// An empty Accepted, with no socket, when the connection is no longer listed.
KVTransportService::Accepted KVTransportService::removeAccepted(const AsyncTcpSocket& socket) {
    std::lock_guard lock(socketsMutex_);
    auto found = std::find_if(connectedSockets_.begin(), connectedSockets_.end(),
                              [&](const auto& entry) { return entry.socket.get() == &socket; });
    if (found == connectedSockets_.end()) return {};
    Accepted removed = std::move(*found);
    connectedSockets_.erase(found);
    return removed;
}

void KVTransportService::socketDidReadData(AsyncTcpSocket& socket, const Bytes& data, long tag) {
    if (tag == kTagLength) {
        // The payload must arrive within what is left of the frame's time; a connection no longer
        // listed (closed, or after stop) starts nothing more.
        const auto timeout = frameTimeLeft(socket, true);
        if (!timeout) return;
        if (socket.copiedHost().empty()) {
            acceptLog_.log("got tcp command form connected %s", socket.connectedHost().c_str());
        }
        if (data.size() != 2) return;
        // Big-endian: bytes 0x01 0x02 give 258, so 256 payload bytes are read next.
        const unsigned length = (static_cast<unsigned>(data[0]) << 8) | data[1];
        if (length < 3) {
            // The length counts itself, so below 3 there is no payload to read: a broken peer.
            frameLog_.log("tcp frame length %u from %s is invalid, closing the connection", length,
                          socket.copiedHost().c_str());
            auto keep = removeAccepted(socket).socket;
            socket.disconnect();
            tcpQueue_->async([keep] {});  // released after this report returns
            return;
        }
        socket.readDataToLength(length - 2, *timeout, kTagPayload);
    } else if (tag == kTagPayload) {
        // A connection removed while its payload was read, by makeRoomLocked or stop, delivers
        // nothing.
        if (!isListed(socket)) return;
        if (auto target = delegate()) target->service(*this, data, socket.copiedHost());
        // The next frame's clock starts only after the delegate returns, so time spent in service
        // is not charged to the peer.
        readFrameLength(socket);
    }
}

bool KVTransportService::isListed(const AsyncTcpSocket& socket) const {
    std::lock_guard lock(socketsMutex_);
    return std::any_of(connectedSockets_.begin(), connectedSockets_.end(),
                       [&](const auto& entry) { return entry.socket.get() == &socket; });
}

void KVTransportService::socketDidDisconnect(AsyncTcpSocket& socket, const std::optional<KVError>& error) {
    // A connection already removed (evicted, closed for a bad length, or after stop) returns here.
    auto removed = removeAccepted(socket);
    if (!removed.socket) return;
    // A read time-out means the peer did not finish a frame within tcpFrameTimeout, since every
    // read here was given what was left of it.
    if (error && error->domain == platform::net::kAsyncSocketErrorDomain &&
        error->code == platform::net::AsyncSocketReadTimeoutError) {
        frameLog_.log("tcp socket %p from %s sent no whole frame within %.0f s, closed", static_cast<void*>(&socket),
                      removed.host.c_str(), config_.tcpFrameTimeout.count());
    }
    tcpQueue_->async([keep = std::move(removed.socket)] {});  // released after this report returns
}
