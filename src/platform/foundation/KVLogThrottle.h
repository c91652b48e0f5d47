#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

// Keeps a log line that the network can trigger at will (one per received message) from flooding the
// log: at most one such line per interval; the next one that goes out tells how many were left out
// meanwhile. One throttle per kind of line. Thread-safe.
class KVLogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit KVLogThrottle(Clock::duration interval = std::chrono::seconds(1),
                           std::function<Clock::time_point()> now = Clock::now);

    // True when a line may be written now; `leftOut` receives how many were refused since the last one.
    bool admit(size_t& leftOut);
    // Writes the line when admitted, followed by the count of lines left out before it, if any.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    const Clock::duration interval_;
    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    bool started_ = false;
    Clock::time_point nextLine_{};
    size_t leftOut_ = 0;
};
