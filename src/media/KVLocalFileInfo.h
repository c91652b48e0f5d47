#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/photos/PhotoLibrary.h"

// One photo-library item as the app sees it. Made by the photo-library services (KVFileInfoStore), which
// fill every field before handing the record out; afterwards only the selection mark and the thumbnail
// change, so the record is shared between screens and the transfer engine.
//
// The thumbnail is made from the item when it is first asked for, not when the record is made: a library
// of thousands of pictures is listed without reading any of them.
class KVLocalFileInfo {
public:
    // The photo grid's mark.
    bool isSelected() const { return selected_.load(); }
    void setSelected(bool selected) { selected_.store(selected); }

    // The item's square thumbnail, made from the item on first use (that reads the file) and kept; null
    // when the library gives none.
    platform::graphics::ImagePtr thumbnail() const;
    void setThumbnail(platform::graphics::ImagePtr thumbnail);
    // The thumbnail when it is made already; never reads.
    platform::graphics::ImagePtr thumbnailIfMade() const;
    // Where the thumbnail comes from when it is first asked for.
    void setThumbnailSource(std::shared_ptr<const platform::photos::Asset> asset);
    // A square picture of `side` pixels made now from the item, not kept (for a screen that shows it at
    // that size); the thumbnail when there is no item to make it from. Reads the file: off the main thread.
    platform::graphics::ImagePtr makeThumbnail(int side) const;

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
    mutable std::mutex thumbnailMutex_;
    mutable platform::graphics::ImagePtr thumbnail_;
    mutable bool thumbnailMade_ = false;
    std::shared_ptr<const platform::photos::Asset> thumbnailSource_;
    std::string fileName_;
    uint64_t fileSize_ = 0;
    std::chrono::system_clock::time_point creationDate_;
    std::string filePath_;
};

using KVLocalFileInfoPtr = std::shared_ptr<KVLocalFileInfo>;
