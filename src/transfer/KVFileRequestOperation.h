#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/net/AsyncSocket.h"
#include "transfer/KVFileIOInterface.h"

// What both data connections share: one operation of an engine queue that opens its own TCP connection to
// the display's listening port, starts it with [2-byte big-endian header length][JSON header], and then
// sends or receives the file's bytes. The socket reports on the operation's own serial queue, so the
// callbacks of one connection never overlap. The operation runs from its connect until it is done
// (success, failure or cancellation): main() waits for that, so the queue's limit counts running
// connections.
class KVFileRequestOperation : public platform::foundation::Operation,
                               public platform::net::AsyncTcpSocketDelegate {
public:
    // A header must stay under this size: the length field has 16 bits.
    static constexpr size_t kMaxHeaderLength = 0xFFFF;

    KVFileRequestOperation(Bytes headerData, std::string host, uint16_t port, double timeoutSeconds);
    ~KVFileRequestOperation() override;

    // [length of the header, 2 bytes, big-endian, not counting itself][header].
    static Bytes frameForHeader(const Bytes& header);

    void main() override;
    // The operation runs its connection asynchronously (its work happens in socket callbacks).
    bool isConcurrent() const { return true; }

    uint16_t port() const { return port_; }
    const std::string& hostAddr() const { return hostAddr_; }
    const Bytes& headerData() const { return headerData_; }
    // Whether a success or a failure was reported (a cancelled connection ends without either).
    bool outcomeReported() const { return outcomeClaimed_.load(); }

protected:
    // When the operation was cancelled: disconnects the socket and answers true.
    bool checkIsCanceled(platform::net::AsyncTcpSocket& socket);
    // Ends the operation; harmless when called again.
    void operationDone();
    // True for the one call that may report the outcome; later successes and failures are dropped.
    bool claimOutcome() { return !outcomeClaimed_.exchange(true); }
    double timeoutSeconds() const { return timeoutSeconds_; }
    const std::shared_ptr<platform::foundation::Queue>& delegateQueue() const { return delegateQueue_; }

    // Before the connect, and when a cancel is noticed (log lines).
    virtual void willConnect() {}
    virtual void cancelNoticed() {}
    // The failure path: tell the delegate (once), then end.
    virtual void failWithError(const KVError& error) = 0;

private:
    const Bytes headerData_;
    const std::string hostAddr_;
    const uint16_t port_;
    const double timeoutSeconds_;
    std::shared_ptr<platform::foundation::Queue> delegateQueue_;
    std::shared_ptr<platform::net::AsyncTcpSocket> tcpSocket_;
    std::atomic<bool> outcomeClaimed_{false};
    std::mutex doneMutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
};
