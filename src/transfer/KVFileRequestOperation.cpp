#include "transfer/KVFileRequestOperation.h"

#include "transfer/KVDataConnectionQueue.h"

KVFileRequestOperation::KVFileRequestOperation(Bytes headerData, std::string host, uint16_t port,
                                               double timeoutSeconds)
    : headerData_(std::move(headerData)), hostAddr_(std::move(host)), port_(port), timeoutSeconds_(timeoutSeconds) {}

// The queue may go with the operation from one of its own tasks (the last holder letting go in a
// callback): the task that runs holds the queue.
KVFileRequestOperation::~KVFileRequestOperation() = default;

Bytes KVFileRequestOperation::frameForHeader(const Bytes& header) {
    Bytes frame;
    frame.reserve(header.size() + 2);
    const auto length = static_cast<uint16_t>(header.size() & 0xFFFF);
    frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.push_back(static_cast<uint8_t>(length & 0xFF));
    frame.insert(frame.end(), header.begin(), header.end());
    return frame;
}

void KVFileRequestOperation::main() {
    auto self = std::static_pointer_cast<KVFileRequestOperation>(shared_from_this());
    delegateQueue_ = KVDataConnectionQueue::create();
    std::shared_ptr<platform::net::AsyncTcpSocket> socket =
        platform::net::AsyncTcpSocket::create(std::weak_ptr<platform::net::AsyncTcpSocketDelegate>(self), delegateQueue_);
    // Kept for the callbacks, which run on the delegate queue; that queue is new and the socket has not
    // started, so nothing runs there yet.
    tcpSocket_ = socket;
    willConnect();
    KVError error;
    if (!socket->connectToHost(hostAddr_, port_, timeoutSeconds_, &error)) {
        delegateQueue_->sync([&] { failWithError(error); });
    }
    {
        std::unique_lock lock(doneMutex_);
        doneChanged_.wait(lock, [this] { return done_; });
    }
    // The operation ends here, without waiting for the callback that ended it to return: the socket
    // layer holds the operation and the socket while it makes a report, and drops reports whose socket
    // or delegate is gone, so what still runs on the queue is that callback's tail, which reports
    // nothing more (the outcome was claimed before the operation was done).
    tcpSocket_.reset();
}

bool KVFileRequestOperation::checkIsCanceled(platform::net::AsyncTcpSocket& socket) {
    if (!isCancelled()) return false;
    cancelNoticed();
    socket.disconnect();
    return true;
}

void KVFileRequestOperation::operationDone() {
    {
        std::lock_guard lock(doneMutex_);
        done_ = true;
    }
    doneChanged_.notify_all();
}
