/*
 * The slide download's two strings are read and written under pptMutex_, and the getters return
 * copies, so a reader on another thread never sees a string mid-assignment.
 */
#include "transfer/KVPPTRetrieveFileInfo.h"

std::string KVPPTRetrieveFileInfo::remoteFilePath() const {
    std::lock_guard lock(pptMutex_);
    return remoteFilePath_;
}
void KVPPTRetrieveFileInfo::setRemoteFilePath(std::string path) {
    std::lock_guard lock(pptMutex_);
    remoteFilePath_ = std::move(path);
}
std::string KVPPTRetrieveFileInfo::pptFuid() const {
    std::lock_guard lock(pptMutex_);
    return pptFuid_;
}
void KVPPTRetrieveFileInfo::setPptFuid(std::string fuid) {
    std::lock_guard lock(pptMutex_);
    pptFuid_ = std::move(fuid);
}
