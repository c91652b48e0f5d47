/*
 * Implements the record's lock-free state changes, its mutex-guarded text fields, and equality and
 * hashing by path. The state changes use compare-exchange loops, so once a record is finished,
 * racing callers cannot move it away. Each text getter returns a copy taken under `textMutex_`, so
 * no caller holds a reference into a string that another thread may replace.
 */
#include "transfer/KVTransmitFileInfo.h"

#include <functional>

// On failure, compare_exchange_weak reloads `state`, so each retry re-checks for finished; an
// already failed record is stored as failed again and still returns true.
bool KVTransmitFileInfo::failUnlessFinished() {
    int32_t state = fileState_.load();
    while (state != KVFileStateFinished) {
        if (fileState_.compare_exchange_weak(state, KVFileStateFailed)) return true;
    }
    return false;
}

// When two threads race, one exchange wins; the other reloads, sees finished, and returns false.
bool KVTransmitFileInfo::markFinished() {
    int32_t state = fileState_.load();
    while (state != KVFileStateFinished) {
        if (fileState_.compare_exchange_weak(state, KVFileStateFinished)) return true;
    }
    return false;
}

std::string KVTransmitFileInfo::deviceUUID() const {
    std::lock_guard lock(textMutex_);
    return deviceUUID_;
}
void KVTransmitFileInfo::setDeviceUUID(std::string uuid) {
    std::lock_guard lock(textMutex_);
    deviceUUID_ = std::move(uuid);
}
std::string KVTransmitFileInfo::filePath() const {
    std::lock_guard lock(textMutex_);
    return filePath_;
}
void KVTransmitFileInfo::setFilePath(std::string path) {
    std::lock_guard lock(textMutex_);
    filePath_ = std::move(path);
}
std::string KVTransmitFileInfo::fileName() const {
    std::lock_guard lock(textMutex_);
    return fileName_;
}
void KVTransmitFileInfo::setFileName(std::string name) {
    std::lock_guard lock(textMutex_);
    fileName_ = std::move(name);
}
std::string KVTransmitFileInfo::transmitID() const {
    std::lock_guard lock(textMutex_);
    return transmitID_;
}
void KVTransmitFileInfo::setTransmitID(std::string transmitID) {
    std::lock_guard lock(textMutex_);
    transmitID_ = std::move(transmitID);
}

// The base accepts any other record; because the function is virtual, a subclass can narrow
// equality to its own kind.
bool KVTransmitFileInfo::isKindOfReceiverClass(const KVTransmitFileInfo& /*other*/) const {
    return true;  // every record is of the base class
}

bool KVTransmitFileInfo::isEqual(const KVTransmitFileInfo& other) const {
    if (this == &other) return true;
    if (!isKindOfReceiverClass(other)) return false;
    const std::string path = filePath();
    return !path.empty() && path == other.filePath();
}

size_t KVTransmitFileInfo::hash() const {
    const std::string path = filePath();
    // Equal records share a non-empty path and so share a hash, which keeps hash consistent with
    // isEqual.
    return path.empty() ? 31 : std::hash<std::string>{}(path) + 31;
}
