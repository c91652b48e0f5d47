/*
 * Lets through at most one line per interval and counts the lines refused in between. The first
 * admitted line after a gap reports that count. The clock is injectable so tests can drive time.
 */
#include "platform/foundation/KVLogThrottle.h"

#include <cstdarg>
#include <cstdio>

#include "platform/foundation/KVLog.h"

KVLogThrottle::KVLogThrottle(Clock::duration interval, std::function<Clock::time_point()> now)
    : interval_(interval), now_(std::move(now)) {}

bool KVLogThrottle::admit(size_t& leftOut) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    // The very first call is always admitted. Example with a one-second interval: lines at 0 s
    // pass; lines at 0.3 and 0.6 s are refused; a line at 1.2 s passes with leftOut 2.
    if (started_ && now < nextLine_) {
        ++leftOut_;
        return false;
    }
    started_ = true;
    nextLine_ = now + interval_;
    leftOut = leftOut_;
    leftOut_ = 0;
    return true;
}

void KVLogThrottle::log(const char* format, ...) {
    size_t leftOut = 0;
    if (!admit(leftOut)) return;
    // The formatted line is cut at 1023 bytes.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (leftOut > 0) {
        KVLog("%s (%zu similar lines left out)", line, leftOut);
    } else {
        KVLog("%s", line);
    }
}
