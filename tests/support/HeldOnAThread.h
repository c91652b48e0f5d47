#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kvtest {

// A reference held on a thread of its own, as an engine's queue holds a delegate it has locked, until
// the test lets go: the reference is then dropped on that thread.
class HeldOnAThread {
public:
    template <class T>
    explicit HeldOnAThread(const std::weak_ptr<T>& object) {
        thread_ = std::thread([this, object] {
            std::shared_ptr<T> held = object.lock();
            std::unique_lock lock(mutex_);
            locked_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return letGo_; });
            lock.unlock();
            held.reset();
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return locked_; });
    }
    ~HeldOnAThread() { letGo(); }
    HeldOnAThread(const HeldOnAThread&) = delete;
    HeldOnAThread& operator=(const HeldOnAThread&) = delete;

    // Drops the reference on the holding thread and waits until that is done.
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            letGo_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool locked_ = false;
    bool letGo_ = false;
    std::thread thread_;
};

}  // namespace kvtest
