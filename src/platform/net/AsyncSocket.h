#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVError.h"

namespace platform::net {

using Bytes = std::vector<uint8_t>;
using platform::foundation::Queue;

// No time-out, for reads and writes that wait as long as the connection lives.
constexpr double kNoTimeout = -1.0;

class AsyncUdpSocket;
class AsyncTcpSocket;

// Reports of a UDP socket, made on the socket's delegate queue.
class AsyncUdpSocketDelegate {
public:
    virtual ~AsyncUdpSocketDelegate() = default;
    virtual void udpSocketDidReceiveData(AsyncUdpSocket& /*socket*/, const Bytes& /*data*/,
                                         const std::string& /*fromHost*/, uint16_t /*fromPort*/) {}
    // error is empty when we closed it ourselves.
    virtual void udpSocketDidClose(AsyncUdpSocket& /*socket*/, const std::optional<KVError>& /*error*/) {}
};

// How many received datagrams a UDP socket holds while its delegate queue is busy. Each lane (the
// priority host's, everyone else's) has this budget; a datagram that does not fit is dropped.
struct UdpReceiveLimits {
    size_t maxPending = 1024;
    size_t maxPendingBytes = size_t{4} << 20;
};

// A UDP socket on the shared I/O thread, reporting on a serial queue of the caller's choice (the main run
// loop when none is given). Every method may be called from any thread. After close() the socket
// reports nothing more but the close, and can be bound again. Letting go of the socket closes it without
// a report.
//
// Datagrams wait for their report in two lanes with a budget each (UdpReceiveLimits): one for the
// priority host, reported first, and one for every other sender, reported in the order they came. So a
// flood from any host, or a slow delegate, holds a bounded amount of memory (the system's receive buffer
// does the rest) and does not delay the priority host's datagrams. Drops are counted and logged at most
// once a second.
class AsyncUdpSocket : public std::enable_shared_from_this<AsyncUdpSocket> {
public:
    static std::shared_ptr<AsyncUdpSocket> create(std::weak_ptr<AsyncUdpSocketDelegate> delegate,
                                                  std::shared_ptr<Queue> delegateQueue);
    virtual ~AsyncUdpSocket() = default;

    // Binds to the port on every local IPv4 address (0: any free port). Broadcast sends are allowed.
    virtual bool bindToPort(uint16_t port, KVError* error = nullptr) = 0;
    // Receives datagrams continuously until close(); each one is reported with its sender.
    virtual bool beginReceiving(KVError* error = nullptr) = 0;
    virtual void close() = 0;
    virtual uint16_t localPort() const = 0;
    virtual bool isClosed() const = 0;

    virtual void setReceiveLimits(UdpReceiveLimits limits) = 0;
    // Dotted IPv4 text of the sender whose datagrams go first; empty: none.
    virtual void setPriorityHost(std::string host) = 0;
    // Datagrams dropped for lack of room since the socket was made.
    virtual uint64_t droppedDatagramCount() const = 0;
};

// Reports of a TCP socket, made on its delegate queue. An accepted socket reports on its listener's queue
// to its listener's delegate; it takes nothing from the peer (and holds no read buffer) until its owner
// asks for the first read, so an owner that refuses it at once has spent nothing on it.
class AsyncTcpSocketDelegate {
public:
    virtual ~AsyncTcpSocketDelegate() = default;
    virtual void socketDidAcceptNewSocket(AsyncTcpSocket& /*listener*/,
                                          std::shared_ptr<AsyncTcpSocket> /*newSocket*/) {}
    virtual void socketDidConnectToHost(AsyncTcpSocket& /*socket*/, const std::string& /*host*/,
                                        uint16_t /*port*/) {}
    virtual void socketDidReadData(AsyncTcpSocket& /*socket*/, const Bytes& /*data*/, long /*tag*/) {}
    virtual void socketDidWriteData(AsyncTcpSocket& /*socket*/, long /*tag*/) {}
    // Part of a write went out (`bytesDone` of it so far) and the rest is on its way.
    virtual void socketDidWritePartialData(AsyncTcpSocket& /*socket*/, size_t /*bytesDone*/, long /*tag*/) {}
    // error is empty when we disconnected it ourselves; set when the peer closed, a time-out or a
    // socket error ended the connection.
    virtual void socketDidDisconnect(AsyncTcpSocket& /*socket*/, const std::optional<KVError>& /*error*/) {}
};

// What a listener holds at once. A connection past a bound is closed on the I/O thread as soon as it is
// accepted, before anyone hears of it, so a flood of connections never holds more descriptors than the
// bounds. Connections from the preferred hosts are let in past the first two bounds, up to the third
// (they still count towards the first). A host that holds no connection is let in past the first bound
// up to the fourth, so that the owner can make room for it by closing another host's connection.
struct TcpAcceptLimits {
    size_t maxConnections = SIZE_MAX;  // from hosts that are not preferred: refused from this many held on
    size_t maxPerHost = SIZE_MAX;      // held at once from one host that is not preferred
    size_t maxWithPreferred = SIZE_MAX;
    size_t maxWithNewcomer = 0;        // 0: a host holding none gets no more room than any other
};

// Error domain and codes of the socket layer.
inline constexpr const char* kAsyncSocketErrorDomain = "AsyncSocketErrorDomain";
enum AsyncSocketErrorCode : long {
    AsyncSocketClosedError = 7,      // the peer closed the connection
    AsyncSocketReadTimeoutError = 4,
    AsyncSocketWriteTimeoutError = 5,
    AsyncSocketConnectTimeoutError = 3,
    AsyncSocketOtherError = 8,       // a system error; description has its text
};

// A TCP socket on the shared I/O thread: a listener, an accepted connection or an outgoing one.
// A listener keeps accepting until its owner disconnects it: when the system runs out of descriptors or
// memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) it pauses briefly and accepts again, and when its socket fails
// for any other reason it opens it again on the same port (both logged); neither ends it.
// Reads and writes are queued and done one at a time in order. A write asked for while no earlier one is
// pending goes out at once on the caller's thread as far as the system takes it, without blocking; the
// rest waits on the I/O thread. Every method may be called from any thread; reports come on the delegate queue (the main run loop when none is given), in order, and a
// report whose socket or delegate is gone is dropped. Each connection reports exactly one
// socketDidDisconnect; after disconnect() nothing else is reported. A disconnected socket can connect or
// accept again. Letting go of the socket closes it without a report.
class AsyncTcpSocket : public std::enable_shared_from_this<AsyncTcpSocket> {
public:
    static std::shared_ptr<AsyncTcpSocket> create(std::weak_ptr<AsyncTcpSocketDelegate> delegate,
                                                  std::shared_ptr<Queue> delegateQueue);
    virtual ~AsyncTcpSocket() = default;

    // Listens on the port on every local IPv4 address (0: any free port).
    virtual bool acceptOnPort(uint16_t port, KVError* error = nullptr) = 0;
    // Starts connecting; socketDidConnectToHost or socketDidDisconnect (with the error) follows. The host
    // must be a dotted IPv4 address (nothing is resolved): other text fails at once, with no report.
    virtual bool connectToHost(const std::string& host, uint16_t port, double timeoutSeconds,
                               KVError* error = nullptr) = 0;

    // A time-out counts from when the read or write becomes the current one (kNoTimeout: none) and ends
    // the connection with its error. When the peer closes, the bytes it sent before are still handed to
    // the reads asked for; the disconnect (AsyncSocketClosedError) follows once nothing is left or a read
    // cannot be satisfied.
    //
    // Reads exactly `length` bytes (length 0 completes at once with no bytes).
    virtual void readDataToLength(size_t length, double timeoutSeconds, long tag) = 0;
    // Reads whatever arrives next (at least one byte).
    virtual void readData(double timeoutSeconds, long tag) = 0;
    virtual void writeData(Bytes data, double timeoutSeconds, long tag) = 0;

    // Closes at once; pending reads and writes are dropped; reports a disconnect with no error.
    virtual void disconnect() = 0;
    // Closes once the queued writes are done (reporting a disconnect with no error); later reads and
    // writes are ignored.
    virtual void disconnectAfterWriting() = 0;

    virtual bool isConnected() const = 0;
    virtual bool isDisconnected() const = 0;
    // The peer as it is now: empty when not connected.
    virtual std::string connectedHost() const = 0;
    virtual uint16_t connectedPort() const = 0;
    // A copy of the peer's host text, taken when a read completes (the first time) and still readable
    // after the peer has closed; empty before that.
    virtual std::string copiedHost() const = 0;
    virtual uint16_t localPort() const = 0;

    // --- Listeners
    // Bounds and preferred hosts (dotted IPv4 texts) for the connections accepted from now on; they stay
    // set across a disconnect and a new accept. Every connection the socket holds counts, also those
    // accepted before a change.
    virtual void setAcceptLimits(TcpAcceptLimits limits) = 0;
    virtual void setPreferredHosts(std::vector<std::string> hosts) = 0;
    // Accepted connections alive now; connections closed at once for a bound; times accepting paused
    // for lack of descriptors or memory.
    virtual size_t heldConnectionCount() const = 0;
    virtual uint64_t refusedConnectionCount() const = 0;
    virtual uint64_t acceptPauseCount() const = 0;
};

}  // namespace platform::net
