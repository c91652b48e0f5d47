/*
 * Merges redraw requests into at most one pending frame. request and requestAfter compute a due
 * time never earlier than interval_ after the last frame. schedule keeps only the earliest pending
 * due time, and fire draws and records the frame time. Example: with a 16 ms interval and the last
 * frame at 100 ms, a request at 105 ms is due at 116 ms.
 */
#include "platform/host/FrameScheduler.h"

#include <algorithm>

#include "platform/foundation/Timer.h"

namespace platform::host {

using foundation::Clock;
using foundation::Seconds;

FrameScheduler::FrameScheduler(std::function<void()> drawFrame, Seconds interval, foundation::RunLoop& loop)
    : drawFrame_(std::move(drawFrame)), interval_(interval), loop_(loop) {}

FrameScheduler::~FrameScheduler() {
    if (timer_) timer_->invalidate();
}

void FrameScheduler::request() {
    const auto paced = lastFrame_ + std::chrono::duration_cast<Clock::duration>(interval_);
    schedule(std::max(Clock::now(), paced));
}

void FrameScheduler::requestAfter(Seconds delay) {
    const auto paced = lastFrame_ + std::chrono::duration_cast<Clock::duration>(interval_);
    const auto wanted = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::max(delay, Seconds(0)));
    schedule(std::max(wanted, paced));
}

void FrameScheduler::schedule(Clock::time_point due) {
    if (pending_ && due_ <= due) return;  // an earlier frame comes anyway
    if (timer_) timer_->invalidate();
    timer_.reset();
    pending_ = true;
    due_ = due;
    // Bumping the generation turns any earlier posted task or timer into a no-op in fire.
    const uint64_t generation = ++generation_;
    const auto now = Clock::now();
    if (due <= now) {
        // The weak pointer lets a posted task skip fire once the scheduler is destroyed.
        std::weak_ptr<bool> alive = alive_;
        loop_.async([this, alive, generation] {
            if (!alive.expired()) fire(generation);
        });
    } else {
        timer_ = foundation::Timer::schedule(
            std::chrono::duration_cast<Seconds>(due - now), false,
            [this, generation](foundation::Timer&) { fire(generation); }, loop_);
    }
}

void FrameScheduler::fire(uint64_t generation) {
    if (!pending_ || generation != generation_) return;
    pending_ = false;
    timer_.reset();
    lastFrame_ = Clock::now();
    drawFrame_();
}

}  // namespace platform::host
