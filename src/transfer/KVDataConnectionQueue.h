#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Dispatch.h"

// The serial queue of one data connection: its tasks run one at a time, in the order they came, on the
// global queue's workers. A transfer of thousands of files must not start and end a thread for each.
// One worker runs the tasks as long as there are any, so reports that come in a row cost one hand-over
// to a worker, not one each.
class KVDataConnectionQueue final : public platform::foundation::Queue,
                                    public std::enable_shared_from_this<KVDataConnectionQueue> {
public:
    explicit KVDataConnectionQueue(std::string label) : label_(std::move(label)) {}
    static std::shared_ptr<KVDataConnectionQueue> create(std::string label = {}) {
        return std::make_shared<KVDataConnectionQueue>(std::move(label));
    }

    void async(platform::foundation::Task task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            if (running_) return;
            running_ = true;
        }
        platform::foundation::globalQueue().async([self = shared_from_this()] { self->runTasks(); });
    }
    bool isCurrent() const override { return platform::foundation::CurrentQueueScope::isRunning(this); }
    const std::string& label() const override { return label_; }

private:
    void runTasks() {
        platform::foundation::CurrentQueueScope scope(this);
        std::unique_lock lock(mutex_);
        while (!tasks_.empty()) {
            platform::foundation::Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // its captures go before the next task runs
            lock.lock();
        }
        running_ = false;
    }

    const std::string label_;
    std::mutex mutex_;
    std::deque<platform::foundation::Task> tasks_;
    bool running_ = false;
};
