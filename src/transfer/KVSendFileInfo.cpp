#include "transfer/KVSendFileInfo.h"

#include "transfer/SendFileInfoCDModel.h"

std::shared_ptr<KVSendFileInfo> KVSendFileInfo::initWithCDModel(SendFileInfoCDModel model) {
    auto info = std::make_shared<KVSendFileInfo>();
    info->setFileState(model.fileState);
    info->setDeviceUUID(std::move(model.deviceUUID));
    info->setFileName(std::move(model.fileName));
    info->setFilePath(std::move(model.filePath));
    info->setFileSize(model.fileSize);
    info->setStartPosition(model.startPosition);
    info->setTransmitID(std::move(model.transmitID));
    info->setThumbnailJPEG(std::move(model.thumbnail));
    info->setTransmitProgress(model.transmitProgress);
    info->setFromCamera(model.fromCamera);
    return info;
}

platform::graphics::ImagePtr KVSendFileInfo::thumbnail() const {
    // One maker at a time: a second caller (the store while a row has the picture read) waits for the
    // first one's picture instead of finding none.
    std::lock_guard making(makeMutex_);
    std::shared_ptr<const std::vector<uint8_t>> jpeg;
    std::function<platform::graphics::ImagePtr()> source;
    {
        std::lock_guard lock(thumbnailMutex_);
        if (thumbnail_) return thumbnail_;
        if (thumbnailJPEG_ && !jpegDecodeTried_) {
            jpegDecodeTried_ = true;  // bytes that do not decode give no thumbnail, once
            jpeg = thumbnailJPEG_;
        } else if (thumbnailSource_) {
            source = std::move(thumbnailSource_);
            thumbnailSource_ = nullptr;
        } else {
            return thumbnail_;
        }
        thumbnailMaking_ = true;
    }
    // Made outside the lock: the screen asking whether the picture is made does not wait for it.
    platform::graphics::ImagePtr made;
    if (jpeg) {
        if (auto image = platform::graphics::Image::decode(*jpeg))
            made = platform::graphics::makeImage(std::move(*image));
    } else {
        made = source();
    }
    std::lock_guard lock(thumbnailMutex_);
    thumbnailMaking_ = false;
    // Kept unless the record was given another picture meanwhile.
    const bool stillWanted = jpeg ? thumbnailJPEG_ == jpeg : !thumbnailJPEG_;
    if (!thumbnail_ && stillWanted) thumbnail_ = std::move(made);
    return thumbnail_;
}

void KVSendFileInfo::setThumbnail(platform::graphics::ImagePtr thumbnail) {
    std::lock_guard lock(thumbnailMutex_);
    thumbnail_ = std::move(thumbnail);
    thumbnailJPEG_.reset();
    jpegDecodeTried_ = false;
    thumbnailSource_ = nullptr;
}

void KVSendFileInfo::setThumbnailJPEG(std::shared_ptr<const std::vector<uint8_t>> jpeg) {
    std::lock_guard lock(thumbnailMutex_);
    thumbnail_.reset();
    thumbnailJPEG_ = std::move(jpeg);
    jpegDecodeTried_ = false;
    thumbnailSource_ = nullptr;
}

void KVSendFileInfo::setThumbnailSource(std::function<platform::graphics::ImagePtr()> source) {
    std::lock_guard lock(thumbnailMutex_);
    thumbnail_.reset();
    thumbnailJPEG_.reset();
    jpegDecodeTried_ = false;
    thumbnailSource_ = std::move(source);
}

platform::graphics::ImagePtr KVSendFileInfo::thumbnailIfMade() const {
    std::lock_guard lock(thumbnailMutex_);
    return thumbnail_;
}

bool KVSendFileInfo::isThumbnailPending() const {
    std::lock_guard lock(thumbnailMutex_);
    return !thumbnail_ && ((thumbnailJPEG_ && !jpegDecodeTried_) || thumbnailSource_ || thumbnailMaking_);
}

std::shared_ptr<const std::vector<uint8_t>> KVSendFileInfo::thumbnailJPEG() const {
    {
        std::lock_guard lock(thumbnailMutex_);
        if (thumbnailJPEG_ || (!thumbnail_ && !thumbnailSource_ && !thumbnailMaking_)) return thumbnailJPEG_;
    }
    // A picture not made yet is made from the library item first, or waited for while a row makes it (the
    // store runs off the main thread).
    const auto picture = thumbnail();
    std::lock_guard lock(thumbnailMutex_);
    if (!thumbnailJPEG_ && picture) {
        auto jpeg = picture->encodeJPEG(SendFileInfoCDModel::kThumbnailQuality);
        if (!jpeg.empty()) thumbnailJPEG_ = std::make_shared<const std::vector<uint8_t>>(std::move(jpeg));
    }
    return thumbnailJPEG_;
}

bool KVSendFileInfo::isThumbnailDecoded() const {
    std::lock_guard lock(thumbnailMutex_);
    return thumbnail_ != nullptr;
}
