#include "platform/ui/UIClock.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "platform/foundation/RunLoop.h"

namespace platform::ui {

namespace {

struct State {
    std::mutex mutex;
    bool manual = false;
    double manualNow = 0;
    uint64_t nextId = 1;
    // Manual clock: due time and id → task (ids keep equal times in scheduling order).
    std::map<std::pair<double, uint64_t>, std::function<void()>> pending;
};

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
        target = state().manualNow + (seconds > 0 ? seconds : 0);
    }
    main.drain();
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(state().mutex);
            auto it = state().pending.begin();
            if (it == state().pending.end() || it->first.first > target) {
                state().manualNow = target;
                break;
            }
            if (it->first.first > state().manualNow) state().manualNow = it->first.first;
            task = std::move(it->second);
            state().pending.erase(it);
        }
        task();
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
            state().pending.emplace(std::make_pair(state().manualNow + delay, id), std::move(task));
            return id;
        }
    }
    foundation::RunLoop::main().performAfter(&kPerformKey, std::to_string(id), foundation::Seconds(delay),
                                             std::move(task));
    return id;
}

void UIClock::cancel(uint64_t id) {
    if (id == 0) return;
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
    }
    foundation::RunLoop::main().cancelPerforms(&kPerformKey, std::to_string(id));
}

}  // namespace platform::ui
