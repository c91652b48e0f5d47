#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform::ui {

// The time that touches, gestures, animations and overlay delays read, in seconds. A steady clock by
// default; tests switch to a manual clock and move it with advance(), which runs whatever fell due on
// the way (in due order, each at its due time) and drains the main run loop after each step, so that a
// test never waits in real time.
class UIClock {
public:
    static double now();

    static void useManualClock(double start = 1000.0);
    static bool isManual();
    // Manual clock only (ignored otherwise).
    static void advance(double seconds);

    // Runs `task` on the main run loop `delay` seconds from now on this clock. Returns an id for cancel().
    static uint64_t schedule(double delay, std::function<void()> task);
    // Runs `task` on the main run loop every `interval` seconds (at least a millisecond) from now on this
    // clock, each run due one interval after the previous due time, until cancelled (also from inside the
    // task). Returns an id for cancel().
    static uint64_t scheduleRepeating(double interval, std::function<void()> task);
    // Callable from any thread; after it returns on the main thread the task does not start again.
    static void cancel(uint64_t id);

    // Manual clock: how many tasks are waiting (a repeating one counts once). 0 on the real clock.
    static size_t pendingCount();
};

}  // namespace platform::ui
