/*
 * Adapts the file transfer manager to KVPPTImageSource, holding it through a weak pointer. Each
 * call locks the pointer first. If the manager is gone, both retrieve calls return false and
 * dropPresentation does nothing.
 */
#include "screens/slides/KVPPTImageSource.h"

#include "transfer/KVFileTransmitManager.h"

namespace {
class TransferImageSource final : public KVPPTImageSource {
public:
    explicit TransferImageSource(std::weak_ptr<KVFileTransmitManager> manager) : manager_(std::move(manager)) {}

    bool retrievePPTFileWithFileName(const std::string& remotePath, const std::string& downloadPath,
                                     const std::string& userInfo, int32_t resolutionType,
                                     const std::string& fuid) override {
        auto manager = manager_.lock();
        return manager && manager->retrievePPTFileWithFileName(remotePath, downloadPath, userInfo, resolutionType, fuid);
    }
    bool retrievePPTFileWithTransmitInfo(const KVPPTRetrieveFileInfoPtr& info) override {
        auto manager = manager_.lock();
        return manager && manager->retrievePPTFileWithTransmitInfo(info);
    }
    void dropPresentation(const std::string& fuid) override {
        if (auto manager = manager_.lock()) manager->removePPTPresentation(fuid);
    }

private:
    std::weak_ptr<KVFileTransmitManager> manager_;
};
}  // namespace

std::shared_ptr<KVPPTImageSource> KVPPTTransferImageSource(std::weak_ptr<KVFileTransmitManager> manager) {
    return std::make_shared<TransferImageSource>(std::move(manager));
}
