#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/foundation/OperationQueue.h"
#include "transfer/KVTransmitFileInfo.h"

// A download: a file fetched from the display into a partial file, then moved into place.
class KVRetrieveFileInfo : public KVTransmitFileInfo {
public:
    // The partial file that receives the bytes: filePath with the extension "tmp".
    std::string tmpFilePath() const;
    void setTmpFilePath(std::string path);
    // Free text sent to the display with the request and in the data-connection header.
    std::string userInfo() const;
    void setUserInfo(std::string userInfo);
    // Queue priority of the download: 0 normal, 4 high, 8 very high.
    int operationPriority() const { return operationPriority_.load(); }
    void setOperationPriority(int priority) { operationPriority_.store(priority); }

    // The engine's bookkeeping: a fetch whose partial file lost bytes under it starts again from zero,
    // once per fetch (true for the call that may).
    bool beginRestart() { return !restarted_.exchange(true); }
    void resetRestart() { restarted_.store(false); }

protected:
    bool isKindOfReceiverClass(const KVTransmitFileInfo& other) const override {
        return dynamic_cast<const KVRetrieveFileInfo*>(&other) != nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::string tmpFilePath_;
    std::string userInfo_;
    std::atomic<bool> restarted_{false};
    std::atomic<int> operationPriority_{static_cast<int>(platform::foundation::OperationPriority::Normal)};
};

using KVRetrieveFileInfoPtr = std::shared_ptr<KVRetrieveFileInfo>;
