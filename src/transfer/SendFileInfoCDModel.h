#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KVSendFileInfo;

// One stored upload record of the transfer list, keyed by the display's uid.
struct SendFileInfoCDModel {
    int32_t fileState = 0;
    std::string deviceUUID;
    std::string fileName;
    std::string filePath;
    std::string transmitID;
    uint64_t fileSize = 0;
    uint64_t startPosition = 0;
    float transmitProgress = 0;
    bool fromCamera = false;
    // The thumbnail as JPEG; null when the record had no thumbnail. Shared with the record, which keeps
    // the bytes it was restored with.
    std::shared_ptr<const std::vector<uint8_t>> thumbnail;
    std::string serverID;

    // JPEG quality of stored thumbnails.
    static constexpr double kThumbnailQuality = 0.8;

    // Copies the record's fields, its thumbnail as JPEG (encoded at most once per record) and the
    // display's uid.
    void updateModelWithSendFileInfo(const KVSendFileInfo& info, const std::string& serverID);
};
