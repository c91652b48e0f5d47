#pragma once

#include <memory>

#include "transfer/KVFileRequestOperation.h"
#include "transfer/KVPPTFileIO.h"
#include "transfer/KVRetrieveFileInfo.h"

// What a download tells the engine, on the download's own queue.
class KVRetrieveFileRequestDelegate {
public:
    virtual ~KVRetrieveFileRequestDelegate() = default;
    virtual void retrieveFileFinishWithFileInfo(const KVRetrieveFileInfoPtr& info) = 0;
    virtual void retrieveFileFailWithFileInfo(const KVRetrieveFileInfoPtr& info, const KVError& error) = 0;
};

// A download's data connection: connects to the display's port, writes the header frame, appends what
// the display sends to the partial file from the resume offset on, and when the announced size is
// reached syncs the file and moves it into place. It succeeds only when every byte was written and
// synced and the move worked; bytes past the announced size are not written. A cancel is noticed only
// at the connect.
class KVRetrieveFileRequest final : public KVFileRequestOperation {
public:
    KVRetrieveFileRequest(KVRetrieveFileInfoPtr info, Bytes header, std::string host, uint16_t port,
                          std::weak_ptr<KVRetrieveFileRequestDelegate> delegate, double timeoutSeconds);

    const KVRetrieveFileInfoPtr& transmitFileInfo() const { return transmitFileInfo_; }

    // Socket reports.
    void socketDidConnectToHost(platform::net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) override;
    void socketDidWriteData(platform::net::AsyncTcpSocket& socket, long tag) override;
    void socketDidReadData(platform::net::AsyncTcpSocket& socket, const Bytes& data, long tag) override;
    void socketDidDisconnect(platform::net::AsyncTcpSocket& socket, const std::optional<KVError>& error) override;

private:
    enum Tag : long { kTagHeader = 1, kTagData = 2 };

    void willConnect() override;
    void failWithError(const KVError& error) override;
    // The announced size is reached: sync, close, disconnect, move into place, report.
    void complete(platform::net::AsyncTcpSocket& socket);
    void closeSink();

    const KVRetrieveFileInfoPtr transmitFileInfo_;
    const std::weak_ptr<KVRetrieveFileRequestDelegate> delegate_;
    std::unique_ptr<KVPPTFileIO> receivedFile_;  // delegate queue only
};
