#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"

namespace platform::foundation {

// Queue priorities, highest runs first among the waiting operations.
enum class OperationPriority : int { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

// One unit of work for an OperationQueue. Subclasses override main() and look at isCancelled() at
// their own checkpoints; an operation cancelled before it starts finishes without running main().
class Operation : public std::enable_shared_from_this<Operation> {
public:
    virtual ~Operation() = default;

    virtual void main() = 0;
    virtual void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const { return executing_.load(); }
    bool isFinished() const { return finished_.load(); }

    OperationPriority queuePriority() const { return priority_.load(); }
    void setQueuePriority(OperationPriority p) { priority_.store(p); }
    void setCompletionBlock(std::function<void()> block);

    // Blocks until the operation has finished; false after the timeout.
    bool waitUntilFinished(Seconds timeout);

private:
    friend class OperationQueue;
    void run();

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<OperationPriority> priority_{OperationPriority::Normal};
    std::mutex mutex_;
    std::condition_variable finishedChanged_;
    std::function<void()> completion_;
};

class BlockOperation final : public Operation {
public:
    explicit BlockOperation(std::function<void(Operation&)> block) : block_(std::move(block)) {}
    void main() override { block_(*this); }

private:
    std::function<void(Operation&)> block_;
};

// Runs operations on the global queue's workers, at most `maxConcurrent` at once (0: no limit), the
// waiting ones by priority and then in the order they were added.
class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    explicit OperationQueue(std::string name, int maxConcurrent = 0);
    static std::shared_ptr<OperationQueue> create(std::string name, int maxConcurrent = 0) {
        return std::make_shared<OperationQueue>(std::move(name), maxConcurrent);
    }

    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<Operation> addOperation(std::function<void(Operation&)> block);
    // Cancels every waiting and running operation.
    void cancelAllOperations();
    // Operations added and not yet finished.
    size_t operationCount() const;
    std::vector<std::shared_ptr<Operation>> operations() const;
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    bool waitUntilAllOperationsAreFinished(Seconds timeout);
    const std::string& name() const { return name_; }

private:
    void pump(std::unique_lock<std::mutex>& lock);

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable drained_;
    int maxConcurrent_;
    std::vector<std::shared_ptr<Operation>> waiting_;
    std::vector<std::shared_ptr<Operation>> running_;
};

}  // namespace platform::foundation
