#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/Image.h"

// One photo-library item as the app sees it. Made by the photo-library services (KVFileInfoStore), which
// fill every field before handing the record out; afterwards only the selection mark changes, so the
// record is shared between screens and the transfer engine without a lock.
class KVLocalFileInfo {
public:
    // The photo grid's mark.
    bool isSelected() const { return selected_.load(); }
    void setSelected(bool selected) { selected_.store(selected); }

    // The item's square thumbnail; null when the library gives none.
    const platform::graphics::ImagePtr& thumbnail() const { return thumbnail_; }
    void setThumbnail(platform::graphics::ImagePtr thumbnail) { thumbnail_ = std::move(thumbnail); }

    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string name) { fileName_ = std::move(name); }

    uint64_t fileSize() const { return fileSize_; }
    void setFileSize(uint64_t size) { fileSize_ = size; }

    std::chrono::system_clock::time_point creationDate() const { return creationDate_; }
    void setCreationDate(std::chrono::system_clock::time_point date) { creationDate_ = date; }

    // The text of the item's URL: its identity, from which the upload looks the item up again.
    const std::string& filePath() const { return filePath_; }
    void setFilePath(std::string path) { filePath_ = std::move(path); }

private:
    std::atomic<bool> selected_{false};
    platform::graphics::ImagePtr thumbnail_;
    std::string fileName_;
    uint64_t fileSize_ = 0;
    std::chrono::system_clock::time_point creationDate_;
    std::string filePath_;
};

using KVLocalFileInfoPtr = std::shared_ptr<KVLocalFileInfo>;
