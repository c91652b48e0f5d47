/*
 * Keeps one process-wide configuration behind a mutex and derives two defaults from the
 * environment and the hardware. shared returns a copy, so a later setShared never alters a
 * configuration a caller already took.
 */
#include "transfer/KVTransferConfig.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/foundation/KVLog.h"

namespace {
// Function-local statics are built on first use, so the mutex and the configuration exist before
// any caller needs them.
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

uint64_t KVTransferConfig::defaultSlideCacheBytes() {
    constexpr uint64_t kMiB = 1024 * 1024;
    const char* value = std::getenv(kSlideCacheEnvironment);
    if (!value || !*value) return kDefaultSlideCacheMiB * kMiB;
    uint64_t mebibytes = 0;
    const char* end = value + std::strlen(value);
    const auto [stop, error] = std::from_chars(value, end, mebibytes);
    // Rejects a sign, trailing text, zero, and counts whose bytes would overflow uint64: "256"
    // gives 268435456 bytes, and "256MB" falls back to the default.
    if (error != std::errc() || stop != end || mebibytes == 0 || mebibytes > UINT64_MAX / kMiB) {
        KVLog("%s: not a number of mebibytes from 1 on; the slide cache keeps %llu MiB", kSlideCacheEnvironment,
              static_cast<unsigned long long>(kDefaultSlideCacheMiB));
        return kDefaultSlideCacheMiB * kMiB;
    }
    return mebibytes * kMiB;
}

int KVTransferConfig::defaultPhotoUploadLimit() {
    // hardware_concurrency may report 0 when unknown, and then 4 is used.
    return std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
}
