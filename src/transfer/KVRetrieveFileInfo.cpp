/*
 * The download's partial-file path and user text are guarded by mutex_; each getter returns a copy
 * taken under the lock, and each setter moves its argument in under it.
 */
#include "transfer/KVRetrieveFileInfo.h"

std::string KVRetrieveFileInfo::tmpFilePath() const {
    std::lock_guard lock(mutex_);
    return tmpFilePath_;
}
void KVRetrieveFileInfo::setTmpFilePath(std::string path) {
    std::lock_guard lock(mutex_);
    tmpFilePath_ = std::move(path);
}
std::string KVRetrieveFileInfo::userInfo() const {
    std::lock_guard lock(mutex_);
    return userInfo_;
}
void KVRetrieveFileInfo::setUserInfo(std::string userInfo) {
    std::lock_guard lock(mutex_);
    userInfo_ = std::move(userInfo);
}
