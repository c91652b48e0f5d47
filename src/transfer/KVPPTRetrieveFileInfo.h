#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "transfer/KVRetrieveFileInfo.h"

// Which image of a slide.
enum KVPPTResolutionType : int32_t {
    KVPPTResolutionSmall = 1,   // thumbnails
    KVPPTResolutionNormal = 2,  // the slide view
    KVPPTResolutionLarge = 3,   // the full-screen image
};

// A slide-image download: every download the app makes is one.
class KVPPTRetrieveFileInfo : public KVRetrieveFileInfo {
public:
    int32_t resolutionType() const { return resolutionType_.load(); }
    void setResolutionType(int32_t type) { resolutionType_.store(type); }
    // Retries still allowed after a failure; the slide-show screen counts it down.
    int32_t retryCount() const { return retryCount_.load(); }
    void setRetryCount(int32_t count) { retryCount_.store(count); }
    // The image's path on the display, sent as "filename".
    std::string remoteFilePath() const;
    void setRemoteFilePath(std::string path);
    // The presentation the image belongs to.
    std::string pptFuid() const;
    void setPptFuid(std::string fuid);

protected:
    bool isKindOfReceiverClass(const KVTransmitFileInfo& other) const override {
        return dynamic_cast<const KVPPTRetrieveFileInfo*>(&other) != nullptr;
    }

private:
    std::atomic<int32_t> resolutionType_{KVPPTResolutionSmall};
    std::atomic<int32_t> retryCount_{1};
    mutable std::mutex pptMutex_;
    std::string remoteFilePath_;
    std::string pptFuid_;
};

using KVPPTRetrieveFileInfoPtr = std::shared_ptr<KVPPTRetrieveFileInfo>;
