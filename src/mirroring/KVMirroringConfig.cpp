/*
 * Checks picture sizes against the macroblock bounds, finds the most padded pixels a picture
 * within them can take, and keeps one process-wide config behind a mutex. shared() returns a copy
 * and setShared() replaces the whole config, so a reader never sees one half written.
 */
#include "mirroring/KVMirroringConfig.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}
KVMirroringConfig& sharedConfig() {
    // Never freed, so it can still be used while other statics are destroyed.
    static KVMirroringConfig* config = new KVMirroringConfig();  // lives as long as the process
    return *config;
}
}  // namespace

bool KVMirroringConfig::admitsPicture(uint64_t width, uint64_t height) const {
    // Sides round up to whole 16-pixel macroblocks: 1920 × 1080 gives 120 × 68 = 8160, within the
    // default bound. A zero side is refused.
    const uint64_t columns = (width + 15) / 16;
    const uint64_t rows = (height + 15) / 16;
    return columns > 0 && rows > 0 && columns <= maxPictureSideMacroblocks && rows <= maxPictureSideMacroblocks &&
           columns * rows <= maxPictureMacroblocks;
}

uint64_t KVMirroringConfig::maxPaddedPicturePixels() const {
    // Narrow pictures are padded the most for their size: try every width the bound admits.
    uint64_t most = 0;
    for (uint64_t columns = 1; columns <= std::min(maxPictureSideMacroblocks, maxPictureMacroblocks); ++columns) {
        const uint64_t rows = std::min(maxPictureSideMacroblocks, maxPictureMacroblocks / columns);
        // Rows pad to multiples of 64 pixels: one column (16 pixels) pads to 64, four times its
        // width.
        const uint64_t paddedWidth = (columns * 16 + 63) / 64 * 64;
        most = std::max(most, paddedWidth * rows * 16);
    }
    return most;
}

KVMirroringConfig KVMirroringConfig::shared() {
    std::lock_guard lock(sharedMutex());
    return sharedConfig();
}

void KVMirroringConfig::setShared(const KVMirroringConfig& config) {
    std::lock_guard lock(sharedMutex());
    sharedConfig() = config;
}
