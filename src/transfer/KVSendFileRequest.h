#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "media/KVAssetsHelper.h"
#include "transfer/KVFileRequestOperation.h"
#include "transfer/KVSendFileInfo.h"

// What an upload tells the engine, on the upload's own queue.
class KVSendFileRequestDelegate {
public:
    virtual ~KVSendFileRequestDelegate() = default;
    virtual void sendFileFinishWithFileInfo(const KVSendFileInfoPtr& info) = 0;
    virtual void sendFileFailWithFileInfo(const KVSendFileInfoPtr& info, const KVError& error) = 0;
    virtual void sendFileProgressWithFileInfo(const KVSendFileInfoPtr& info) = 0;
};

// An upload's data connection: after the display accepted the file, connects to its port, finds the
// photo-library item again by its URL, writes the header frame and then the item from the display's start
// position on, one chunk (KVImageAssetFileIO::kChunkSize) per write, one write at a time. A cancel is noticed at the next connect, write
// or partial-write report and ends the connection without a report.
class KVSendFileRequest final : public KVFileRequestOperation {
public:
    KVSendFileRequest(KVSendFileInfoPtr info, Bytes header, std::string host, uint16_t port,
                      std::weak_ptr<KVSendFileRequestDelegate> delegate, std::shared_ptr<KVAssetsHelper> assetsHelper,
                      double timeoutSeconds);

    // Once this returns, the upload changes its record no more and reports nothing: the engine may send the
    // record again at once. A report that already found the upload not cancelled is waited for.
    void cancel() override;

    const KVSendFileInfoPtr& transmitFileInfo() const { return transmitFileInfo_; }

    // Test seams, set before the upload is queued. `reportPassedCancelCheck` runs on the connection's queue
    // when a report has found the upload not cancelled and is about to change the record (advance it, or
    // report progress or the outcome); `cancelWaits` runs on the cancelling thread when cancel() has to wait
    // for such a report to end.
    struct Seams {
        std::function<void()> reportPassedCancelCheck;
        std::function<void()> cancelWaits;
    };
    void setSeamsForTesting(Seams seams) { seams_ = std::move(seams); }

    // Socket reports.
    void socketDidConnectToHost(platform::net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) override;
    void socketDidWriteData(platform::net::AsyncTcpSocket& socket, long tag) override;
    void socketDidWritePartialData(platform::net::AsyncTcpSocket& socket, size_t bytesDone, long tag) override;
    void socketDidDisconnect(platform::net::AsyncTcpSocket& socket, const std::optional<KVError>& error) override;

private:
    enum WriteTag : long { kTagChunk = 0, kTagHeader = 1 };

    void failWithError(const KVError& error) override;
    void cancelNoticed() override;
    // Holds cancel() off while a report changes the record; no lock (and the socket disconnected) once the
    // upload was cancelled.
    std::unique_lock<std::recursive_mutex> holdRecordUnlessCanceled(platform::net::AsyncTcpSocket& socket);
    // Runs on the delegate queue once the library answered.
    void didFindAsset(platform::net::AsyncTcpSocket& socket, const KVAssetsHelper::AssetPtr& asset);
    void notifyProgressChanged(uint64_t position);
    std::shared_ptr<KVSendFileRequestDelegate> delegate() const { return delegate_.lock(); }

    const KVSendFileInfoPtr transmitFileInfo_;
    const std::weak_ptr<KVSendFileRequestDelegate> delegate_;
    const std::shared_ptr<KVAssetsHelper> assetsHelper_;
    Seams seams_;  // set before the upload is queued, only read after
    // A report's cancel check and its changes of the record are one step for cancel(). Recursive: a failure
    // is reported from inside a report, and a listener may cancel from inside one.
    std::recursive_mutex recordMutex_;
    // The rest is touched only on the delegate queue.
    std::unique_ptr<KVFileIOInterface> sendFile_;
    uint64_t sendDataLength_ = 0;
};
