#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/KVLocalFileInfo.h"
#include "platform/graphics/Image.h"

enum KVLocalGroupType : int32_t {
    KVLocalGroupTypeCameraRoll = 0,  // the photos
    KVLocalGroupTypeVideo = 2,       // the videos
};

// One group of the photo picker: its kind, name, poster and records. Filled completely before the group
// list is published, then only read.
class KVLocalGroupInfo {
public:
    int32_t groupType = KVLocalGroupTypeCameraRoll;
    platform::graphics::ImagePtr posterImage;
    std::string groupName;
    std::vector<KVLocalFileInfoPtr> localFileInfos;

    uint64_t numberOfFileInfos() const { return localFileInfos.size(); }
};

using KVLocalGroupInfoPtr = std::shared_ptr<KVLocalGroupInfo>;
