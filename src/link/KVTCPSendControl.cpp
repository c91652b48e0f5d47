#include "link/KVTCPSendControl.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

KVTCPSendControl::KVTCPSendControl(std::function<bool()> stillWanted)
    : stillWanted_(std::move(stillWanted)), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

KVTCPSendControl::~KVTCPSendControl() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

void KVTCPSendControl::cancel() {
    if (cancelled_.exchange(true)) return;
    if (wakeFd_ >= 0) {
        // Never read back: the descriptor stays readable, and every later wait ends at once too.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
    }
}

bool KVTCPSendControl::shouldSend() const {
    return !cancelled() && (!stillWanted_ || stillWanted_());
}
