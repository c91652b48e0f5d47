/*
 * Carries the cross-thread signals of one TCP send: cancel and endReadWait each set their atomic
 * flag and make their eventfd readable, so a poll that includes that descriptor wakes; advance
 * stores the stage's time before the stage itself, then runs the callback on the caller's thread.
 */
#include "link/KVTCPSendControl.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Makes `fd` readable for good: it is never read back, so every later wait on it ends at once too.
void wake(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

}  // namespace

KVTCPSendControl::KVTCPSendControl(std::function<bool()> stillWanted, std::function<void(Stage)> advanced)
    : stillWanted_(std::move(stillWanted)),
      advanced_(std::move(advanced)),
      stageSince_(Clock::now().time_since_epoch().count()),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      readWaitWakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

KVTCPSendControl::~KVTCPSendControl() {
    if (wakeFd_ >= 0) close(wakeFd_);
    if (readWaitWakeFd_ >= 0) close(readWaitWakeFd_);
}

void KVTCPSendControl::cancel() {
    // exchange lets only the first call write, so repeated cancels from several threads add
    // nothing more.
    if (!cancelled_.exchange(true)) wake(wakeFd_);
}

void KVTCPSendControl::endReadWait() {
    if (!readWaitEnded_.exchange(true)) wake(readWaitWakeFd_);
}

void KVTCPSendControl::advance(Stage stage) {
    stageSince_.store(Clock::now().time_since_epoch().count());
    stage_.store(stage);
    if (advanced_) advanced_(stage);
}

bool KVTCPSendControl::shouldSend() const {
    return !cancelled() && (!stillWanted_ || stillWanted_());
}
