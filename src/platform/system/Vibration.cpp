/*
 * Counts each vibrate call in an atomic counter and logs it; vibrationCount reads that count.
 */
#include "platform/system/Vibration.h"

#include <atomic>

#include "platform/foundation/KVLog.h"

namespace platform::system {

namespace {
std::atomic<unsigned> vibrations{0};
}

void vibrate() {
    vibrations.fetch_add(1);
    KVLog("vibrate");
}

unsigned vibrationCount() { return vibrations.load(); }

}  // namespace platform::system
