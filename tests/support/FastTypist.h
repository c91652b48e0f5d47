#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/KVHIDManager.h"
#include "platform/foundation/Timer.h"

namespace kvtest {

// A fast typist: letters ('a', 'b', ...), each followed by Return, `interval` apart, given from the main
// run loop (which the tests' waits run). It stops after `letters`, or when it goes.
class FastTypist {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    FastTypist(KVHIDManager& hid, size_t letters, std::chrono::milliseconds interval) {
        using platform::foundation::Timer;
        timer_ = Timer::schedule(interval, true, [&hid, letters, this](Timer& timer) {
            const std::string letter(1, static_cast<char>('a' + returnsGiven_.size() % 26));
            hid.sendKeyboardActionWithCommand(KVKeyboardCommandText, std::optional<std::string>(letter));
            returnsGiven_.push_back(std::chrono::steady_clock::now());
            hid.sendKeyboardActionWithCommand(KVHIDCommandKeyDown, KVVirtualKeyReturn);
            hid.sendKeyboardActionWithCommand(KVHIDCommandKeyUp, KVVirtualKeyReturn);
            if (returnsGiven_.size() == letters) timer.invalidate();
        });
    }
    ~FastTypist() { timer_->invalidate(); }
    FastTypist(const FastTypist&) = delete;
    FastTypist& operator=(const FastTypist&) = delete;

    // When each Return was pressed, so far.
    const std::vector<TimePoint>& returnsGiven() const { return returnsGiven_; }

private:
    std::vector<TimePoint> returnsGiven_;
    std::shared_ptr<platform::foundation::Timer> timer_;
};

}  // namespace kvtest
