#include "transfer/KVTransferConfig.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace {
std::mutex& configMutex() {
    static std::mutex mutex;
    return mutex;
}
KVTransferConfig& sharedConfig() {
    static KVTransferConfig config;
    return config;
}
}  // namespace

KVTransferConfig KVTransferConfig::shared() {
    std::lock_guard lock(configMutex());
    return sharedConfig();
}

void KVTransferConfig::setShared(const KVTransferConfig& config) {
    std::lock_guard lock(configMutex());
    sharedConfig() = config;
}

int KVTransferConfig::defaultPhotoUploadLimit() {
    return std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
}
