#include "transfer/KVSendFileInfo.h"

#include "transfer/SendFileInfoCDModel.h"

std::shared_ptr<KVSendFileInfo> KVSendFileInfo::initWithCDModel(const SendFileInfoCDModel& model) {
    auto info = std::make_shared<KVSendFileInfo>();
    info->setFileState(model.fileState);
    info->setDeviceUUID(model.deviceUUID);
    info->setFileName(model.fileName);
    info->setFilePath(model.filePath);
    info->setFileSize(model.fileSize);
    info->setStartPosition(model.startPosition);
    info->setTransmitID(model.transmitID);
    if (model.thumbnail) {
        if (auto image = platform::graphics::Image::decode(*model.thumbnail)) {
            info->setThumbnail(platform::graphics::makeImage(std::move(*image)));
        }
    }
    info->setTransmitProgress(model.transmitProgress);
    info->setFromCamera(model.fromCamera);
    return info;
}

platform::graphics::ImagePtr KVSendFileInfo::thumbnail() const {
    std::lock_guard lock(thumbnailMutex_);
    return thumbnail_;
}

void KVSendFileInfo::setThumbnail(platform::graphics::ImagePtr thumbnail) {
    std::lock_guard lock(thumbnailMutex_);
    thumbnail_ = std::move(thumbnail);
}
