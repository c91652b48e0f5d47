#include "platform/foundation/Timer.h"

#include <asio/post.hpp>

#include <algorithm>

namespace platform::foundation {

namespace {

// Longer delays are as good as never; the bound keeps the conversion to clock ticks in range (a delay of
// more than about 292 years would wrap into the past and fire at once). Negative or not a number: now.
constexpr double kLongestDelaySeconds = 1.0e7;

Clock::time_point dueAfter(Clock::time_point from, Seconds interval) {
    const double seconds = interval.count() >= 0.0 ? std::min(interval.count(), kLongestDelaySeconds) : 0.0;
    return from + std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

}  // namespace

std::shared_ptr<Timer> Timer::schedule(Seconds interval, bool repeats, Callback callback, RunLoop& loop) {
    auto timer = std::make_shared<Timer>(interval, repeats, std::move(callback), loop);
    timer->arm(dueAfter(Clock::now(), interval));
    return timer;
}

Timer::Timer(Seconds interval, bool repeats, Callback callback, RunLoop& loop)
    : interval_(interval), repeats_(repeats), loop_(loop), callback_(std::move(callback)) {}

void Timer::arm(Clock::time_point due) {
    // The pending wait holds the timer; cancelling it (invalidate) lets it go.
    asio::post(loop_.context(), [self = shared_from_this(), due] {
        std::lock_guard lock(self->mutex_);
        if (!self->valid_) return;
        if (!self->timer_) self->timer_ = std::make_unique<asio::steady_timer>(self->loop_.context());
        self->timer_->expires_at(due);
        self->timer_->async_wait([self, due](const std::error_code& error) {
            if (!error) self->onDue(due);
        });
    });
}

void Timer::onDue(Clock::time_point due) {
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        if (!repeats_) valid_ = false;
        callback = repeats_ ? callback_ : std::move(callback_);
    }
    callback(*this);
    if (repeats_ && isValid()) {
        auto next = dueAfter(due, interval_);
        const auto now = Clock::now();
        if (next < now) next = now;  // fell behind: skip the missed fires
        arm(next);
    }
}

void Timer::invalidate() {
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        valid_ = false;
    }
    // The asio timer belongs to the loop's thread: cancel it there, which releases the pending wait.
    asio::post(loop_.context(), [self = shared_from_this()] {
        std::lock_guard lock(self->mutex_);
        if (self->timer_) self->timer_->cancel();
        self->callback_ = nullptr;
    });
}

bool Timer::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

void Timer::fire() {
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        callback = callback_;
    }
    callback(*this);
    if (!repeats_) invalidate();
}

}  // namespace platform::foundation
