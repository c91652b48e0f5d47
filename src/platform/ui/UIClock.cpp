/*
 * Keeps one process-wide clock state behind a mutex: either the steady clock, with tasks handed to
 * the main run loop and its timers, or a manual time with its own queue of tasks ordered by due
 * time and id. advance() walks that queue, setting the manual time to each due time before running
 * the task and draining the main run loop, and stops at the target. Ids come from one counter in
 * both modes, and cancel() looks in the queue or in the timer map according to the mode in effect
 * when it is called.
 */
#include "platform/ui/UIClock.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

namespace platform::ui {

namespace {

constexpr double kMinimumRepeatInterval = 0.001;  // s; a shorter one would never let advance() finish

struct Pending {
    std::shared_ptr<std::function<void()>> task;
    double interval = 0;  // > 0: repeating
};

struct State {
    std::mutex mutex;
    bool manual = false;
    double manualNow = 0;
    uint64_t nextId = 1;
    // Manual clock: due time and id → task (ids keep equal times in scheduling order).
    std::map<std::pair<double, uint64_t>, Pending> pending;
    // Real clock: the repeating timers by id.
    std::map<uint64_t, std::weak_ptr<foundation::Timer>> repeating;
};

// A function-local static, built on the first call from whichever thread makes it.
State& state() {
    static State s;
    return s;
}

const char kPerformKey = 0;  // identity of our delayed calls on the run loop

}  // namespace

double UIClock::now() {
    {
        std::lock_guard lock(state().mutex);
        if (state().manual) return state().manualNow;
    }
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void UIClock::useManualClock(double start) {
    std::lock_guard lock(state().mutex);
    state().manual = true;
    state().manualNow = start;
}

bool UIClock::isManual() {
    std::lock_guard lock(state().mutex);
    return state().manual;
}

void UIClock::advance(double seconds) {
    auto& main = foundation::RunLoop::main();
    double target;
    {
        std::lock_guard lock(state().mutex);
        if (!state().manual) return;
        // A negative, zero or NaN span runs only what is already due at the current time.
        target = state().manualNow + (seconds > 0 ? seconds : 0);
    }
    // Work posted to the run loop before the clock moves runs first, at the old time.
    main.drain();
    for (;;) {
        std::shared_ptr<std::function<void()>> task;
        {
            std::lock_guard lock(state().mutex);
            auto& pending = state().pending;
            auto it = pending.begin();
            // Tasks due exactly at the target still run; with the queue empty or the next task
            // later, time stops at the target.
            if (it == pending.end() || it->first.first > target) {
                state().manualNow = target;
                break;
            }
            const double due = it->first.first;
            const uint64_t id = it->first.second;
            // Time only moves forward, to each task's due time, so the task reads its own due time
            // from now().
            if (due > state().manualNow) state().manualNow = due;
            Pending entry = std::move(it->second);
            pending.erase(it);
            task = entry.task;
            // Due again before it runs, so that the task can cancel itself.
            if (entry.interval > 0)
                pending.emplace(std::make_pair(due + entry.interval, id), std::move(entry));
        }
        (*task)();
        // The task ran outside the lock, so it may schedule or cancel; draining here lets what it
        // posted run at this due time, before the clock moves on.
        main.drain();
    }
    main.drain();
}

uint64_t UIClock::schedule(double delay, std::function<void()> task) {
    if (delay < 0) delay = 0;
    uint64_t id;
    {
        std::lock_guard lock(state().mutex);
        id = state().nextId++;
        if (state().manual) {
            // Even a zero delay waits for the next advance(), which runs it at once, since
            // advance(0) still runs what is due now.
            state().pending.emplace(std::make_pair(state().manualNow + delay, id),
                                    Pending{std::make_shared<std::function<void()>>(std::move(task)), 0});
            return id;
        }
    }
    // The id as text names the delayed call under the shared key, so cancel() can find it.
    foundation::RunLoop::main().performAfter(&kPerformKey, std::to_string(id), foundation::Seconds(delay),
                                             std::move(task));
    return id;
}

uint64_t UIClock::scheduleRepeating(double interval, std::function<void()> task) {
    if (!(interval >= kMinimumRepeatInterval)) interval = kMinimumRepeatInterval;  // NaN too
    std::lock_guard lock(state().mutex);
    const uint64_t id = state().nextId++;
    if (state().manual) {
        state().pending.emplace(std::make_pair(state().manualNow + interval, id),
                                Pending{std::make_shared<std::function<void()>>(std::move(task)), interval});
        return id;
    }
    auto timer = foundation::Timer::schedule(foundation::Seconds(interval), true,
                                             [task = std::move(task)](foundation::Timer&) { task(); });
    state().repeating.emplace(id, timer);
    return id;
}

void UIClock::cancel(uint64_t id) {
    // Ids start at 1, so 0 is never returned and can stand for no task.
    if (id == 0) return;
    std::shared_ptr<foundation::Timer> timer;
    {
        std::lock_guard lock(state().mutex);
        if (state().manual) {
            for (auto it = state().pending.begin(); it != state().pending.end(); ++it) {
                if (it->first.second == id) {
                    state().pending.erase(it);
                    return;
                }
            }
            return;
        }
        if (auto it = state().repeating.find(id); it != state().repeating.end()) {
            timer = it->second.lock();
            state().repeating.erase(it);
        }
    }
    if (timer) {
        timer->invalidate();
        return;
    }
    // Not a live repeating timer: treated as a one-shot delayed call.
    foundation::RunLoop::main().cancelPerforms(&kPerformKey, std::to_string(id));
}

size_t UIClock::pendingCount() {
    std::lock_guard lock(state().mutex);
    return state().manual ? state().pending.size() : 0;
}

}  // namespace platform::ui
