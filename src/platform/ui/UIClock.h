#pragma once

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
    static void cancel(uint64_t id);
};

}  // namespace platform::ui
