#pragma once

#include <asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/RunLoop.h"

namespace platform::foundation {

// A one-shot or repeating timer on a run loop (the main one unless told otherwise). Created, fired and
// invalidated from any thread. A timer invalidated before its fire time never fires; a repeating timer
// keeps its own cadence (each fire is scheduled from the previous due time, not from when it ran).
// The run loop holds the timer while it is armed, so the caller may keep only a weak reference.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    static std::shared_ptr<Timer> schedule(Seconds interval, bool repeats, Callback callback,
                                           RunLoop& loop = RunLoop::main());

    // Stops the timer; after this returns its callback never starts again.
    void invalidate();
    bool isValid() const;
    // Runs the callback now on the calling thread; a one-shot timer is invalidated by it.
    void fire();
    Seconds interval() const { return interval_; }

    // Use schedule().
    Timer(Seconds interval, bool repeats, Callback callback, RunLoop& loop);

private:
    void arm(Clock::time_point due);
    void onDue(Clock::time_point due);

    const Seconds interval_;
    const bool repeats_;
    RunLoop& loop_;
    mutable std::mutex mutex_;
    bool valid_ = true;
    Callback callback_;
    std::unique_ptr<asio::steady_timer> timer_;  // touched only on the loop's thread
};

}  // namespace platform::foundation
