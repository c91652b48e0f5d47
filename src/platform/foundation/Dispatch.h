#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::foundation {

using Task = std::function<void()>;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Something that runs tasks: the main run loop, a serial queue, the global queue or a concurrent queue.
class Queue {
public:
    virtual ~Queue() = default;

    // Runs the task later on this queue; never blocks.
    virtual void async(Task task) = 0;
    // Runs the task on this queue and waits for it. Called from a task of this queue it runs inline
    // instead of deadlocking.
    virtual void sync(Task task);
    // True when the calling thread is running a task of this queue.
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;
};

// One thread that runs its tasks one at a time in the order they were submitted. Destroying the queue
// lets it finish what it was given, then ends its thread.
class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    static std::shared_ptr<SerialQueue> create(std::string label) {
        return std::make_shared<SerialQueue>(std::move(label));
    }

    void async(Task task) override;
    bool isCurrent() const override;
    const std::string& label() const override { return label_; }

private:
    // Shared with the queue's thread, which may outlive the queue object when the last owner lets go
    // from one of the queue's own tasks.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> tasks;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state, const Queue* queue, std::string label);

    std::string label_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

// The process-wide concurrent queue. Its tasks may block for seconds (connects, waits on answers), so it
// is elastic: a task submitted while every worker is busy gets a new worker; idle workers end after a while.
class GlobalQueue final : public Queue {
public:
    static GlobalQueue& shared();

    void async(Task task) override;
    bool isCurrent() const override;
    const std::string& label() const override { return label_; }

    // Workers alive now, for tests and diagnostics.
    size_t workerCount() const;

private:
    GlobalQueue();
    void work();

    std::string label_ = "global";
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    size_t workers_ = 0;
    size_t idle_ = 0;
};

inline GlobalQueue& globalQueue() { return GlobalQueue::shared(); }

// A concurrent queue on the global queue's workers with barriers: a barrier task waits for the tasks
// submitted before it and runs alone; tasks submitted after it wait for it.
class ConcurrentQueue final : public Queue, public std::enable_shared_from_this<ConcurrentQueue> {
public:
    explicit ConcurrentQueue(std::string label);
    static std::shared_ptr<ConcurrentQueue> create(std::string label) {
        return std::make_shared<ConcurrentQueue>(std::move(label));
    }

    void async(Task task) override;
    void sync(Task task) override;
    void barrierAsync(Task task);
    void barrierSync(Task task);
    bool isCurrent() const override;
    const std::string& label() const override { return label_; }

private:
    struct Item {
        Task task;
        bool barrier;
    };
    void submit(Task task, bool barrier);
    void pump(std::unique_lock<std::mutex>& lock);
    void start(Task task, bool barrier);

    std::string label_;
    std::mutex mutex_;
    std::deque<Item> pending_;
    size_t running_ = 0;
    bool barrierRunning_ = false;
};

// Names the calling thread (as seen by debuggers and in log lines); cut to the system's 15 characters.
void setCurrentThreadName(const std::string& name);

// Queue bookkeeping shared by the queue kinds: marks the calling thread as running a task of `queue`.
class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const Queue* queue);
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;
    static bool isRunning(const Queue* queue);
};

}  // namespace platform::foundation
