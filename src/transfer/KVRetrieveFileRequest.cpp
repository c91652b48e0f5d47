/*
 * Runs one download's data connection as a chain of socket reports. The connect writes the framed
 * header; that write opens the partial file at the resume offset; each read appends a chunk and
 * queues the next read until the announced size is reached. complete() then syncs, closes and
 * disconnects before renaming the partial file to its final path and reporting success. Write,
 * sync and rename errors go through failWithError, and both outcome reports go through
 * claimOutcome(), while the disconnect report or failWithError calls operationDone().
 */
#include "transfer/KVRetrieveFileRequest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/foundation/KVLog.h"
#include "platform/foundation/KVLogThrottle.h"
#include "transfer/KVTransferErrors.h"

using platform::net::AsyncTcpSocket;

namespace {
// A line per received chunk would be hundreds for one slide image: all downloads share one line a second.
KVLogThrottle& chunkLog() {
    static KVLogThrottle* throttle = new KVLogThrottle;  // data connections may report until the process ends
    return *throttle;
}
}  // namespace

KVRetrieveFileRequest::KVRetrieveFileRequest(KVRetrieveFileInfoPtr info, Bytes header, std::string host,
                                             uint16_t port, std::weak_ptr<KVRetrieveFileRequestDelegate> delegate,
                                             double timeoutSeconds)
    : KVFileRequestOperation(std::move(header), std::move(host), port, timeoutSeconds),
      transmitFileInfo_(std::move(info)),
      delegate_(std::move(delegate)) {}

void KVRetrieveFileRequest::willConnect() { KVLog("retrieve file connect to host:%s", hostAddr().c_str()); }

void KVRetrieveFileRequest::failWithError(const KVError& error) {
    // The delegate hears of the failure only when claimOutcome() returns true, but operationDone()
    // runs either way.
    if (claimOutcome()) {
        if (auto target = delegate_.lock()) target->retrieveFileFailWithFileInfo(transmitFileInfo_, error);
    }
    operationDone();
}

void KVRetrieveFileRequest::socketDidConnectToHost(AsyncTcpSocket& socket, const std::string&, uint16_t) {
    if (checkIsCanceled(socket)) return;
    socket.writeData(frameForHeader(headerData()), timeoutSeconds(), kTagHeader);
}

void KVRetrieveFileRequest::socketDidWriteData(AsyncTcpSocket& socket, long) {
    KVError error;
    // Only one write is issued in this file, the header, so this opens the partial file once per
    // connection, positioned at the record's start position where the first chunk is appended.
    receivedFile_ = std::make_unique<KVPPTFileIO>(transmitFileInfo_->tmpFilePath(), transmitFileInfo_->startPosition(),
                                                  &error);
    if (!receivedFile_->isOpen()) {
        receivedFile_.reset();
        failWithError(error);
        socket.disconnect();
        return;
    }
    // A partial file that already holds the whole file needs nothing more from the display.
    if (transmitFileInfo_->startPosition() >= transmitFileInfo_->fileSize()) {
        complete(socket);
        return;
    }
    socket.readData(timeoutSeconds(), kTagData);
}

void KVRetrieveFileRequest::socketDidReadData(AsyncTcpSocket& socket, const Bytes& data, long) {
    if (!receivedFile_ || outcomeReported()) return;
    const uint64_t position = transmitFileInfo_->startPosition();
    const uint64_t size = transmitFileInfo_->fileSize();
    // Bytes past the announced size are not written.
    const size_t length = static_cast<size_t>(std::min<uint64_t>(data.size(), size > position ? size - position : 0));
    KVError error;
    if (!receivedFile_->write(data.data(), length, &error)) {
        closeSink();
        failWithError(error);
        socket.disconnect();
        return;
    }
    // The record's start position follows every written chunk, so a later request can resume from
    // here if this connection drops.
    transmitFileInfo_->setStartPosition(position + length);
    chunkLog().log("retrieve file did read data length:%u, %llu, %llu", static_cast<unsigned>(data.size()),
          static_cast<unsigned long long>(position + length), static_cast<unsigned long long>(size));
    // Only one read is outstanding at a time: the next one is queued only after this chunk was
    // written.
    if (position + length >= size) {
        complete(socket);
    } else {
        socket.readData(timeoutSeconds(), kTagData);
    }
}

void KVRetrieveFileRequest::complete(AsyncTcpSocket& socket) {
    KVError error;
    // The sync runs before the close and the rename, so the final path only receives flushed
    // bytes; on a sync failure the partial file stays under its temporary path.
    const bool synced = receivedFile_->synchronizeFile(&error);
    closeSink();
    socket.disconnect();
    if (!synced) {
        failWithError(error);
        return;
    }
    const std::string tmpPath = transmitFileInfo_->tmpFilePath();
    const std::string finalPath = transmitFileInfo_->filePath();
    // A failed rename leaves the data under tmpPath and reports errno as the failure.
    if (std::rename(tmpPath.c_str(), finalPath.c_str()) != 0) {
        failWithError(KVTransferErrors::posix(errno));
        return;
    }
    // Success is reported only after the rename; the disconnect requested above ends the operation
    // through its own report.
    if (claimOutcome()) {
        if (auto target = delegate_.lock()) target->retrieveFileFinishWithFileInfo(transmitFileInfo_);
    }
}

void KVRetrieveFileRequest::closeSink() {
    if (!receivedFile_) return;
    receivedFile_->close();
    receivedFile_.reset();
}

void KVRetrieveFileRequest::socketDidDisconnect(AsyncTcpSocket&, const std::optional<KVError>& error) {
    // receivedFile_ is still set here only when the connection dropped mid-transfer, because
    // complete() and the failure paths clear it first.
    if (receivedFile_) {
        // What arrived so far stays in the partial file for the next request.
        KVError ignored;
        receivedFile_->synchronizeFile(&ignored);
        closeSink();
    }
    if (error && error->domain == platform::net::kAsyncSocketErrorDomain &&
        error->code == platform::net::AsyncSocketReadTimeoutError) {
        KVLog("retrieve file did read data time out");
    }
    // An error-free disconnect, such as the one complete() requests, just ends the operation;
    // failWithError also ends it but reports only if no outcome was claimed yet.
    if (error) {
        failWithError(*error);
    } else {
        operationDone();
    }
}
