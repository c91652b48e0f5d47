/*
 * Holds one process-wide KVLinkConfig behind a mutex. shared() returns a copy taken under the
 * lock, and setShared() replaces it whole.
 */
#include "link/KVLinkConfig.h"

#include <mutex>

namespace {
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}
KVLinkConfig& sharedConfig() {
    static KVLinkConfig* config = new KVLinkConfig();  // lives as long as the process
    return *config;
}
}  // namespace

KVLinkConfig KVLinkConfig::shared() {
    std::lock_guard lock(sharedMutex());
    return sharedConfig();
}

void KVLinkConfig::setShared(const KVLinkConfig& config) {
    std::lock_guard lock(sharedMutex());
    sharedConfig() = config;
}
