#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Dispatch.h"

// The serial queue of one data connection: its tasks run one at a time, in the order they came, on the
// global queue's workers. A transfer of thousands of files must not start and end a thread for each.
class KVDataConnectionQueue final : public platform::foundation::Queue {
public:
    explicit KVDataConnectionQueue(std::string label)
        : tasks_(platform::foundation::ConcurrentQueue::create(std::move(label))) {}
    static std::shared_ptr<KVDataConnectionQueue> create(std::string label = {}) {
        return std::make_shared<KVDataConnectionQueue>(std::move(label));
    }

    // Every task is a barrier of the concurrent queue: it waits for the ones before it and runs alone.
    void async(platform::foundation::Task task) override { tasks_->barrierAsync(std::move(task)); }
    void sync(platform::foundation::Task task) override { tasks_->barrierSync(std::move(task)); }
    bool isCurrent() const override { return tasks_->isCurrent(); }
    const std::string& label() const override { return tasks_->label(); }

private:
    const std::shared_ptr<platform::foundation::ConcurrentQueue> tasks_;
};
