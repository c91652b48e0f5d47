#include "mirroring/KVMirroringConfig.h"

#include <mutex>

namespace {
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}
KVMirroringConfig& sharedConfig() {
    static KVMirroringConfig* config = new KVMirroringConfig();  // lives as long as the process
    return *config;
}
}  // namespace

KVMirroringConfig KVMirroringConfig::shared() {
    std::lock_guard lock(sharedMutex());
    return sharedConfig();
}

void KVMirroringConfig::setShared(const KVMirroringConfig& config) {
    std::lock_guard lock(sharedMutex());
    sharedConfig() = config;
}
