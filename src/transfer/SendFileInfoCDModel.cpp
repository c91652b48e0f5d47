/*
 * Snapshots a live upload record into the stored model, field by field. Each getter is a separate
 * read, so a concurrent change can leave fields from slightly different moments; the display's uid
 * becomes `serverID`.
 */
#include "transfer/SendFileInfoCDModel.h"

#include "transfer/KVSendFileInfo.h"

void SendFileInfoCDModel::updateModelWithSendFileInfo(const KVSendFileInfo& info, const std::string& uid) {
    fileState = info.fileState();
    fileName = info.fileName();
    filePath = info.filePath();
    deviceUUID = info.deviceUUID();
    fileSize = info.fileSize();
    startPosition = info.startPosition();
    transmitID = info.transmitID();
    transmitProgress = info.transmitProgress();
    fromCamera = info.isFromCamera();
    thumbnail = info.thumbnailJPEG();
    serverID = uid;
}
