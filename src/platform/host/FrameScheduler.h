#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/RunLoop.h"

namespace platform::foundation {
class Timer;
}

namespace platform::host {

// When the window is drawn: at the next turn of the run loop after something changed, but no sooner
// than one refresh interval after the previous frame, so that a burst of changes (a video's frames, a
// dragged finger, several views changing in one turn) is drawn once per refresh and a lone change
// waits for nothing. Nothing is scheduled while nothing asks. Main thread only.
class FrameScheduler {
public:
    FrameScheduler(std::function<void()> drawFrame, foundation::Seconds interval,
                   foundation::RunLoop& loop = foundation::RunLoop::main());
    ~FrameScheduler();
    FrameScheduler(const FrameScheduler&) = delete;
    FrameScheduler& operator=(const FrameScheduler&) = delete;

    // A frame as soon as the pacing allows.
    void request();
    // A frame no sooner than `delay` from now (content that changes with the time); an earlier
    // request still comes first.
    void requestAfter(foundation::Seconds delay);
    bool isPending() const { return pending_; }
    foundation::Seconds interval() const { return interval_; }

private:
    void schedule(foundation::Clock::time_point due);
    void fire(uint64_t generation);

    std::function<void()> drawFrame_;
    foundation::Seconds interval_;
    foundation::RunLoop& loop_;
    foundation::Clock::time_point lastFrame_{};
    foundation::Clock::time_point due_{};
    bool pending_ = false;
    uint64_t generation_ = 0;
    std::shared_ptr<foundation::Timer> timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // posted frames check it
};

}  // namespace platform::host
