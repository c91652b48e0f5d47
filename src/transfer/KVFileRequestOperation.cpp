#include "transfer/KVFileRequestOperation.h"

#include "transfer/KVDataConnectionQueue.h"

KVFileRequestOperation::KVFileRequestOperation(Bytes headerData, std::string host, uint16_t port,
                                               double timeoutSeconds)
    : headerData_(std::move(headerData)), hostAddr_(std::move(host)), port_(port), timeoutSeconds_(timeoutSeconds) {}

KVFileRequestOperation::~KVFileRequestOperation() {
    // The queue is not released from one of its own tasks: when the last holder of the operation lets go
    // from a callback, the queue is released from the global queue instead.
    if (delegateQueue_ && delegateQueue_->isCurrent()) {
        platform::foundation::globalQueue().async([queue = std::move(delegateQueue_)] {});
    }
}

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
    // Let the callback that ended the operation return, drop the socket there, then let the reports
    // already queued run out: afterwards nothing of this connection runs on the queue any more.
    delegateQueue_->sync([this] { tcpSocket_.reset(); });
    socket.reset();
    delegateQueue_->sync([] {});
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
