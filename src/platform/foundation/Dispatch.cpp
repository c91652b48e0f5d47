/*
 * Implements three queue kinds on one thread-local stack of running queues, which isCurrent()
 * checks so that sync() can run inline. A serial queue shares its state with its thread through a
 * shared_ptr. The global queue spawns detached workers on demand, and they retire after 10 seconds
 * idle. A concurrent queue runs its items on the global queue and counts how many are running. A
 * barrier holds back everything behind it, and each finishing task pumps the next.
 */
#include "platform/foundation/Dispatch.h"

#include <pthread.h>

#include <algorithm>
#include <future>
#include <vector>

namespace platform::foundation {

namespace {
// This is a stack, not one pointer: a concurrent queue's task runs on a global worker, so both
// queues are current there.
thread_local std::vector<const Queue*> tCurrentQueues;

// How long an idle worker of the global queue stays before it ends.
constexpr auto kIdleWorkerLifetime = std::chrono::seconds(10);
}  // namespace

CurrentQueueScope::CurrentQueueScope(const Queue* queue) { tCurrentQueues.push_back(queue); }
CurrentQueueScope::~CurrentQueueScope() { tCurrentQueues.pop_back(); }
bool CurrentQueueScope::isRunning(const Queue* queue) {
    return std::find(tCurrentQueues.begin(), tCurrentQueues.end(), queue) != tCurrentQueues.end();
}

void setCurrentThreadName(const std::string& name) {
    // Cut to 15 characters plus the terminator, the 16 bytes the system allows.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void Queue::sync(Task task) {
    if (isCurrent()) {
        task();
        return;
    }
    // Capturing by reference is valid because this frame waits for the task to finish.
    std::promise<void> done;
    async([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

// ---- SerialQueue ----

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    // The thread receives its own copies of the shared state and the label, so it does not depend
    // on the queue object's members.
    thread_ = std::thread(&SerialQueue::run, state_, this, label_);
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    // Joining from the queue's own thread would wait on itself. The detached thread keeps State
    // alive through its copy and still runs what remains.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the last owner let go from one of the queue's own tasks
    } else {
        thread_.join();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

bool SerialQueue::isCurrent() const { return CurrentQueueScope::isRunning(this); }

void SerialQueue::run(const std::shared_ptr<State>& state, const Queue* queue, std::string label) {
    setCurrentThreadName(label);
    CurrentQueueScope scope(queue);
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
        // When stopping, tasks still queued are run first, one per turn.
        if (state->tasks.empty()) return;  // stopping, and everything given was run
        Task task = std::move(state->tasks.front());
        state->tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // release captures (perhaps the queue itself) before taking the lock again
        lock.lock();
    }
}

// ---- GlobalQueue ----

GlobalQueue::GlobalQueue() = default;

GlobalQueue& GlobalQueue::shared() {
    // Never destroyed: its workers may still be blocked in a task when the process exits.
    static GlobalQueue* instance = new GlobalQueue();
    return *instance;
}

void GlobalQueue::async(Task task) {
    std::unique_lock lock(mutex_);
    tasks_.push_back(std::move(task));
    // A task is left for idle workers only when there are at least as many of them as queued
    // tasks. With 1 idle worker and 2 queued tasks, a new worker is started.
    if (idle_ >= tasks_.size()) {
        lock.unlock();
        wake_.notify_one();
        return;
    }
    // Counted before the thread starts, so workerCount() includes it at once.
    ++workers_;
    lock.unlock();
    std::thread([this] { work(); }).detach();
}

bool GlobalQueue::isCurrent() const { return CurrentQueueScope::isRunning(this); }

size_t GlobalQueue::workerCount() const {
    std::lock_guard lock(mutex_);
    return workers_;
}

void GlobalQueue::work() {
    setCurrentThreadName("global");
    CurrentQueueScope scope(this);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (tasks_.empty()) {
            ++idle_;
            // False only when 10 seconds passed with no task, and the worker then retires.
            const bool gotWork =
                wake_.wait_for(lock, kIdleWorkerLifetime, [this] { return !tasks_.empty(); });
            --idle_;
            if (!gotWork) {
                --workers_;
                return;
            }
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

// ---- ConcurrentQueue ----

ConcurrentQueue::ConcurrentQueue(std::string label) : label_(std::move(label)) {}

void ConcurrentQueue::async(Task task) { submit(std::move(task), false); }
void ConcurrentQueue::barrierAsync(Task task) { submit(std::move(task), true); }

void ConcurrentQueue::sync(Task task) {
    if (isCurrent()) {
        task();  // a read nested in a task of this queue
        return;
    }
    Queue::sync(std::move(task));
}

void ConcurrentQueue::barrierSync(Task task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> done;
    barrierAsync([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

bool ConcurrentQueue::isCurrent() const { return CurrentQueueScope::isRunning(this); }

void ConcurrentQueue::submit(Task task, bool barrier) {
    std::unique_lock lock(mutex_);
    pending_.push_back({std::move(task), barrier});
    pump(lock);
}

void ConcurrentQueue::pump(std::unique_lock<std::mutex>& lock) {
    std::vector<Item> ready;
    // Pending items start in order until a barrier. A barrier starts only when running_ is 0, and
    // then nothing after it starts. With [a, b, B, c] and nothing running, a and b start and B
    // waits. When both end, B starts alone, and c starts after B ends.
    while (!pending_.empty() && !barrierRunning_) {
        Item& front = pending_.front();
        if (front.barrier) {
            if (running_ > 0) break;
            barrierRunning_ = true;
        }
        ++running_;
        ready.push_back(std::move(front));
        pending_.pop_front();
        if (barrierRunning_) break;
    }
    // Items are handed to the global queue outside mutex_, so the global queue's lock is never
    // taken under this one.
    lock.unlock();
    for (auto& item : ready) start(std::move(item.task), item.barrier);
    lock.lock();
}

void ConcurrentQueue::start(Task task, bool barrier) {
    // Holds the queue alive until its task's bookkeeping ends. shared_from_this requires the queue
    // to be owned by a shared_ptr, as create() does, and throws otherwise.
    auto self = shared_from_this();
    GlobalQueue::shared().async([self, task = std::move(task), barrier] {
        {
            // The scope closes before the bookkeeping, so the queue counts as current only while
            // the task itself runs.
            CurrentQueueScope scope(self.get());
            task();
        }
        std::unique_lock lock(self->mutex_);
        --self->running_;
        if (barrier) self->barrierRunning_ = false;
        // The finishing task starts whatever it was holding back, such as a barrier waiting for
        // running_ to reach 0.
        self->pump(lock);
    });
}

}  // namespace platform::foundation
