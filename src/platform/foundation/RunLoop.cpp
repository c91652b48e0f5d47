/*
 * Drives the main loop on an asio io_context. run, runUntil and drain each execute posted tasks
 * and timers on the calling thread, and mark that thread as the loop's runner while they last, so
 * isCurrent is true only there. Delayed calls are one-shot Timers on this loop, held by weak
 * reference under (target, key) so they can be cancelled.
 */
#include "platform/foundation/RunLoop.h"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>

#include "platform/foundation/Timer.h"

namespace platform::foundation {

namespace {
// How often runUntil looks at its predicate while nothing is posted to the loop.
constexpr auto kPredicateCheckInterval = std::chrono::milliseconds(5);

// Records the calling thread as runner and restores the previous one on exit, so a runUntil nested
// inside run hands the loop back to the outer runner.
class RunnerScope {
public:
    RunnerScope(std::atomic<std::thread::id>& runner, const Queue* queue)
        : runner_(runner), previous_(runner.exchange(std::this_thread::get_id())), scope_(queue) {}
    ~RunnerScope() { runner_.store(previous_); }

private:
    std::atomic<std::thread::id>& runner_;
    std::thread::id previous_;
    CurrentQueueScope scope_;
};
}  // namespace

RunLoop& RunLoop::main() {
    static RunLoop* instance = new RunLoop();  // lives as long as the process
    return *instance;
}

// The work guard keeps io_.run() from returning when no task is queued, so run() ends only through
// stop().
RunLoop::RunLoop() : work_(asio::make_work_guard(io_)) {}

RunLoop::~RunLoop() {
    work_.reset();
    io_.stop();
}

void RunLoop::run() {
    RunnerScope scope(runner_, this);
    // After stop() the context stays stopped and run would return at once; restart clears that
    // state.
    if (io_.stopped()) io_.restart();
    io_.run();
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, Seconds timeout) {
    RunnerScope scope(runner_, this);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    for (;;) {
        if (predicate()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return predicate();
        if (io_.stopped()) io_.restart();
        // Each turn waits at most 5 ms for one handler, then poll runs whatever else is ready.
        // With a 12 ms timeout and nothing posted, the waits are 5, 5 and 2 ms.
        const auto slice = std::min<Clock::duration>(deadline - now, kPredicateCheckInterval);
        io_.run_one_for(slice);
        io_.poll();
    }
}

void RunLoop::drain() {
    RunnerScope scope(runner_, this);
    if (io_.stopped()) io_.restart();
    io_.poll();
}

void RunLoop::stop() { io_.stop(); }

void RunLoop::async(Task task) { asio::post(io_, std::move(task)); }

bool RunLoop::isCurrent() const { return runner_.load() == std::this_thread::get_id(); }

void RunLoop::performAfter(const void* target, const std::string& key, Seconds delay, Task task) {
    auto timer = Timer::schedule(delay, false, [task = std::move(task)](Timer&) { task(); }, *this);
    std::lock_guard lock(performsMutex_);
    // Each add drops entries whose timer is already gone, so performs_ does not keep growing with
    // calls that have fired.
    std::erase_if(performs_, [](const Pending& p) { return p.timer.expired(); });
    performs_.push_back({target, key, timer});
}

void RunLoop::cancelPerforms(const void* target, const std::string& key) {
    std::vector<std::shared_ptr<Timer>> cancelled;
    {
        std::lock_guard lock(performsMutex_);
        std::erase_if(performs_, [&](const Pending& p) {
            if (p.target != target || p.key != key) return p.timer.expired();
            if (auto t = p.timer.lock()) cancelled.push_back(std::move(t));
            return true;
        });
    }
    // Timers are invalidated only after performsMutex_ is released, so the timers' own locks are
    // never taken under it.
    for (auto& t : cancelled) t->invalidate();
}

void RunLoop::cancelPerforms(const void* target) {
    std::vector<std::shared_ptr<Timer>> cancelled;
    {
        std::lock_guard lock(performsMutex_);
        std::erase_if(performs_, [&](const Pending& p) {
            if (p.target != target) return p.timer.expired();
            if (auto t = p.timer.lock()) cancelled.push_back(std::move(t));
            return true;
        });
    }
    for (auto& t : cancelled) t->invalidate();
}

}  // namespace platform::foundation
