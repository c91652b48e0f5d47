/*
 * Guards the held_ flag and the integer state with one mutex. A single condition variable is
 * notified on every release, and waiters recheck both fields.
 */
#include "platform/foundation/ConditionLock.h"

namespace platform::foundation {

void ConditionLock::lock() {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return !held_; });
    held_ = true;
}

void ConditionLock::unlock() {
    {
        std::lock_guard guard(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

bool ConditionLock::lockWhenCondition(int condition, Seconds timeout) {
    std::unique_lock guard(mutex_);
    // The predicate absorbs spurious wakeups. False means the deadline passed while the lock was
    // held or the state differed.
    if (!changed_.wait_for(guard, timeout, [&] { return !held_ && condition_ == condition; })) return false;
    held_ = true;
    return true;
}

void ConditionLock::unlockWithCondition(int condition) {
    {
        std::lock_guard guard(mutex_);
        held_ = false;
        condition_ = condition;
    }
    // Notify all, since waiters wait for different values and one woken waiter might not match.
    changed_.notify_all();
}

int ConditionLock::condition() const {
    std::lock_guard guard(mutex_);
    return condition_;
}

}  // namespace platform::foundation
