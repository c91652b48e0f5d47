/*
 * An Operation runs once through run(): it skips main() when cancelled, marks itself finished,
 * wakes waiters, then calls its completion block. OperationQueue keeps waiting and running lists
 * under one mutex. pump() moves the highest-priority waiting operations into running up to the
 * limit and dispatches each onto GlobalQueue. Each dispatched task runs its operation, removes it,
 * pumps again, and signals drained once both lists are empty.
 */
#include "platform/foundation/OperationQueue.h"

#include <algorithm>

namespace platform::foundation {

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(block);
}

void Operation::run() {
    if (!isCancelled()) {
        executing_.store(true);
        main();
        executing_.store(false);
    }
    // The completion runs even when the operation was cancelled. It is moved out, so it runs at
    // most once, and outside the lock.
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        // finished_ is set under the mutex, so the waiting predicate cannot miss the notify.
        finished_.store(true);
        completion = std::move(completion_);
    }
    finishedChanged_.notify_all();
    if (completion) completion();
}

bool Operation::waitUntilFinished(Seconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns false when the timeout passes first.
    return finishedChanged_.wait_for(lock, timeout, [this] { return finished_.load(); });
}

OperationQueue::OperationQueue(std::string name, int maxConcurrent)
    : name_(std::move(name)), maxConcurrent_(maxConcurrent) {}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(operation));
    pump(lock);
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void(Operation&)> block) {
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    addOperation(operation);
    return operation;
}

void OperationQueue::pump(std::unique_lock<std::mutex>& lock) {
    std::vector<std::shared_ptr<Operation>> starting;
    // A limit of zero or less means no limit. Example: with a limit of 2 and one running, one more
    // starts.
    while (!waiting_.empty() &&
           (maxConcurrent_ <= 0 || running_.size() < static_cast<size_t>(maxConcurrent_))) {
        // Highest priority first; among equals the earliest added (stable max).
        auto best = waiting_.begin();
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            // The strict comparison keeps the earliest among equal priorities.
            if ((*it)->queuePriority() > (*best)->queuePriority()) best = it;
        }
        running_.push_back(*best);
        starting.push_back(*best);
        waiting_.erase(best);
    }
    // Operations are dispatched and run without holding the queue's mutex. The lock is taken again
    // because callers expect it held on return.
    lock.unlock();
    for (auto& operation : starting) {
        // The captured self keeps the queue alive until the task ends; this needs the queue to be
        // owned by a shared_ptr.
        auto self = shared_from_this();
        GlobalQueue::shared().async([self, operation] {
            operation->run();
            std::unique_lock relock(self->mutex_);
            std::erase(self->running_, operation);
            // Removing the finished operation frees a slot, which this pump fills.
            self->pump(relock);
            if (self->running_.empty() && self->waiting_.empty()) self->drained_.notify_all();
        });
    }
    lock.lock();
}

void OperationQueue::cancelAllOperations() {
    std::vector<std::shared_ptr<Operation>> all;
    {
        std::lock_guard lock(mutex_);
        all = waiting_;
        all.insert(all.end(), running_.begin(), running_.end());
    }
    // Outside the lock: an operation's cancel may wait for its own work, which may ask this queue for its
    // operations.
    for (auto& operation : all) operation->cancel();
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + running_.size();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(mutex_);
    // Running operations come first, then waiting ones in the order they were added.
    auto all = running_;
    all.insert(all.end(), waiting_.begin(), waiting_.end());
    return all;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::unique_lock lock(mutex_);
    maxConcurrent_ = count;
    // Raising the limit starts waiting operations at once; lowering it never stops running ones.
    pump(lock);
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(mutex_);
    return maxConcurrent_;
}

bool OperationQueue::waitUntilAllOperationsAreFinished(Seconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns false when the timeout passes before both lists are empty.
    return drained_.wait_for(lock, timeout, [this] { return running_.empty() && waiting_.empty(); });
}

}  // namespace platform::foundation
