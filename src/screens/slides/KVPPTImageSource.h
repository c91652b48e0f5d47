#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "transfer/KVPPTRetrieveFileInfo.h"

class KVFileTransmitManager;

// Where slide images come from: the transfer engine, or a stand-in in tests. Answers as the engine does:
// true when the finished file is already in the folder (nothing is fetched), false when a request went
// out and its outcome will come through the engine's delegate.
class KVPPTImageSource {
public:
    virtual ~KVPPTImageSource() = default;
    virtual bool retrievePPTFileWithFileName(const std::string& remotePath, const std::string& downloadPath,
                                             const std::string& userInfo, int32_t resolutionType,
                                             const std::string& fuid) = 0;
    virtual bool retrievePPTFileWithTransmitInfo(const KVPPTRetrieveFileInfoPtr& info) = 0;
    // The presentation can no longer be resumed: the images kept for it may go. A source that keeps
    // no files has nothing to do.
    virtual void dropPresentation(const std::string& /*fuid*/) {}
};

// The transfer engine as an image source (held weakly: the engine outlives the screens).
std::shared_ptr<KVPPTImageSource> KVPPTTransferImageSource(std::weak_ptr<KVFileTransmitManager> manager);
