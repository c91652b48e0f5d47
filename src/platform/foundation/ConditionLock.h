#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/foundation/Dispatch.h"

namespace platform::foundation {

// A lock with an integer state: take it when the state has a given value, release it setting a new one.
// Every wait has a deadline.
class ConditionLock {
public:
    explicit ConditionLock(int condition = 0) : condition_(condition) {}

    void lock();
    void unlock();
    // Takes the lock once the state equals `condition`; false (lock not taken) after `timeout`.
    bool lockWhenCondition(int condition, Seconds timeout);
    // Releases the lock and sets the state, waking the waiters.
    void unlockWithCondition(int condition);
    int condition() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int condition_;
};

// A mutex with its condition variable, for a consumer that waits for its producer.
class Condition {
public:
    template <typename Predicate>
    bool waitFor(std::unique_lock<std::mutex>& lock, Seconds timeout, Predicate predicate) {
        return variable_.wait_for(lock, timeout, predicate);
    }
    template <typename Predicate>
    void wait(std::unique_lock<std::mutex>& lock, Predicate predicate) {
        variable_.wait(lock, predicate);
    }
    void signal() { variable_.notify_one(); }
    void broadcast() { variable_.notify_all(); }
    std::mutex& mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::condition_variable variable_;
};

}  // namespace platform::foundation
