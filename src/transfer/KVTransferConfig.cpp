#include "transfer/KVTransferConfig.h"

#include <mutex>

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
