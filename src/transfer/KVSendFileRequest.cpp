#include "transfer/KVSendFileRequest.h"

#include <algorithm>

#include "platform/foundation/KVLog.h"
#include "transfer/KVImageAssetFileIO.h"
#include "transfer/KVTransferErrors.h"

using platform::net::AsyncTcpSocket;

KVSendFileRequest::KVSendFileRequest(KVSendFileInfoPtr info, Bytes header, std::string host, uint16_t port,
                                     std::weak_ptr<KVSendFileRequestDelegate> delegate,
                                     std::shared_ptr<KVAssetsHelper> assetsHelper, double timeoutSeconds)
    : KVFileRequestOperation(std::move(header), std::move(host), port, timeoutSeconds),
      transmitFileInfo_(std::move(info)),
      delegate_(std::move(delegate)),
      assetsHelper_(std::move(assetsHelper)) {}

void KVSendFileRequest::cancel() {
    // Every report from now on finds the upload cancelled; one that found it not cancelled before ends first.
    KVFileRequestOperation::cancel();
    std::unique_lock lock(recordMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (seams_.cancelWaits) seams_.cancelWaits();
        lock.lock();
    }
}

std::unique_lock<std::recursive_mutex> KVSendFileRequest::holdRecordUnlessCanceled(AsyncTcpSocket& socket) {
    std::unique_lock lock(recordMutex_);
    if (checkIsCanceled(socket)) return {};
    if (seams_.reportPassedCancelCheck) seams_.reportPassedCancelCheck();
    return lock;
}

void KVSendFileRequest::failWithError(const KVError& error) {
    {
        // A cancelled upload ends without a report, also when its connection failed before the cancel was
        // noticed (a write held up until its time-out): the engine's failure would fail the record, which
        // may be on its way again already.
        std::lock_guard lock(recordMutex_);
        if (!isCancelled()) {
            if (seams_.reportPassedCancelCheck) seams_.reportPassedCancelCheck();
            if (claimOutcome()) {
                if (auto target = delegate()) target->sendFileFailWithFileInfo(transmitFileInfo_, error);
            }
        }
    }
    operationDone();
}

void KVSendFileRequest::cancelNoticed() { KVLog("send file request is canceleddddddddddddddd"); }

void KVSendFileRequest::socketDidConnectToHost(AsyncTcpSocket& socket, const std::string&, uint16_t) {
    if (checkIsCanceled(socket)) return;
    const std::string url = transmitFileInfo_->filePath();
    KVLog("the file send path:%s", url.c_str());
    // The library answers on its own thread; the answer is taken over on this connection's queue.
    std::weak_ptr<KVSendFileRequest> weak = std::static_pointer_cast<KVSendFileRequest>(shared_from_this());
    std::weak_ptr<AsyncTcpSocket> weakSocket = socket.weak_from_this();
    auto resume = [weak, weakSocket](KVAssetsHelper::AssetPtr asset) {
        auto self = weak.lock();
        if (!self) return;
        self->delegateQueue()->async([weak, weakSocket, asset] {
            auto self = weak.lock();
            auto socket = weakSocket.lock();
            if (self && socket) self->didFindAsset(*socket, asset);
        });
    };
    assetsHelper_->getAssetWithURL(url, resume, [resume](const KVError&) { resume(nullptr); });
}

void KVSendFileRequest::didFindAsset(AsyncTcpSocket& socket, const KVAssetsHelper::AssetPtr& asset) {
    if (outcomeReported() || socket.isDisconnected() || checkIsCanceled(socket)) return;
    auto representation = asset ? asset->defaultRepresentation() : nullptr;
    if (!representation) {
        socket.disconnect();
        failWithError(KVTransferErrors::fileNotExist());
        return;
    }
    // The display was told the size when the item was chosen; an item that has another size now (edited or
    // replaced since) would arrive short or long under that size.
    if (representation->size() != transmitFileInfo_->fileSize()) {
        KVLog("send file size changed: %s is %llu bytes, announced %llu", transmitFileInfo_->filePath().c_str(),
              static_cast<unsigned long long>(representation->size()),
              static_cast<unsigned long long>(transmitFileInfo_->fileSize()));
        socket.disconnect();
        failWithError(KVTransferErrors::itemChanged());
        return;
    }
    // A start position past the item's end is taken as its end: nothing more to send.
    const uint64_t start = std::min(transmitFileInfo_->startPosition(), representation->size());
    sendFile_ = std::make_unique<KVImageAssetFileIO>(std::move(representation), start);
    Bytes frame = frameForHeader(headerData());
    KVLog("header data length:%d", static_cast<int>(frame.size()));
    socket.writeData(std::move(frame), timeoutSeconds(), kTagHeader);
}

void KVSendFileRequest::socketDidWriteData(AsyncTcpSocket& socket, long) {
    // A cancelled upload leaves the record alone: it may be on its way again already, from the position
    // the display asked for, and must not be moved on by this connection's last write. The check and
    // everything below are one step for cancel(), which waits for them.
    auto held = holdRecordUnlessCanceled(socket);
    if (!held) return;
    const uint64_t position = transmitFileInfo_->startPosition() + sendDataLength_;
    transmitFileInfo_->setStartPosition(position);
    sendDataLength_ = 0;
    notifyProgressChanged(position);
    if (!sendFile_) return;
    KVError error;
    std::optional<Bytes> chunk = sendFile_->read(KVImageAssetFileIO::kChunkSize, &error);
    if (chunk) {
        sendDataLength_ = chunk->size();
        socket.writeData(std::move(*chunk), timeoutSeconds(), kTagChunk);
        return;
    }
    if (!error.domain.empty()) {
        // The item ended before its size: the upload cannot complete.
        socket.disconnect();
        failWithError(error);
        return;
    }
    if (claimOutcome()) {
        if (auto target = delegate()) target->sendFileFinishWithFileInfo(transmitFileInfo_);
    }
    // Nothing is left to write: the connection closes on the I/O thread without this queue waiting for
    // it, and its disconnect report ends the operation.
    socket.disconnectAfterWriting();
}

void KVSendFileRequest::socketDidWritePartialData(AsyncTcpSocket& socket, size_t, long) { checkIsCanceled(socket); }

void KVSendFileRequest::socketDidDisconnect(AsyncTcpSocket&, const std::optional<KVError>& error) {
    if (sendFile_) {
        sendFile_->close();
        sendFile_.reset();
    }
    // The failure path reports nothing for a cancelled upload.
    if (error) {
        failWithError(*error);
    } else {
        operationDone();
    }
}

void KVSendFileRequest::notifyProgressChanged(uint64_t position) {
    // A file the display already confirmed stays at 1.
    if (transmitFileInfo_->fileState() == KVFileStateFinished) return;
    const uint64_t size = transmitFileInfo_->fileSize();
    // An empty item counts as complete.
    const float progress =
        size == 0 ? 1.0f : std::min(1.0f, static_cast<float>(position) / static_cast<float>(size));
    const float before = transmitFileInfo_->transmitProgress();
    if (progress == before) return;
    transmitFileInfo_->setTransmitProgress(progress);
    // The record follows every chunk; the engine (and through it a screen, which shows whole percents)
    // hears of it when the progress passes a whole percent: each report costs hand-offs to the engine's
    // queue and the main thread, which a large upload at a tenth of a percent paid every 256 KiB.
    if (static_cast<int>(before * 100) == static_cast<int>(progress * 100)) return;
    if (auto target = delegate()) target->sendFileProgressWithFileInfo(transmitFileInfo_);
}
