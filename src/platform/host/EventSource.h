#pragma once

#include <SDL.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/RunLoop.h"

namespace platform::foundation {
class Timer;
}

namespace platform::host {

// Hands SDL's events to the main run loop without polling it: the run loop watches the display
// connection (the X11 socket) and pumps SDL when it has data; events pushed with SDL_PushEvent wake it
// too (from the main thread by a posted pump, from any other thread as a copy posted to the main
// thread). Only a video driver that offers neither (not X11, not offscreen or dummy) is pumped by a
// timer every kFallbackPumpInterval. Create and destroy on the main thread; one at a time.
class EventSource {
public:
    using Dispatch = std::function<void(const SDL_Event&)>;

    static constexpr double kFallbackPumpInterval = 0.01;  // s

    EventSource(SDL_Window* window, Dispatch dispatch,
                foundation::RunLoop& loop = foundation::RunLoop::main());
    ~EventSource();
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // Handles every event waiting now (also what the display connection delivered while drawing).
    void pump();
    // Pumps on the next turn of the run loop (once, however often it is asked before then).
    void schedulePump();

    // How it wakes: "x11 connection", "pushed events" or "timer".
    const std::string& wakeMode() const { return wakeMode_; }

private:
    struct Shared;
    static int SDLCALL filter(void* userdata, SDL_Event* event);
    void watchDisplayConnection(int fd);
    void armWatch();

    foundation::RunLoop& loop_;
    Dispatch dispatch_;
    std::thread::id mainThread_;
    std::shared_ptr<Shared> shared_;
    bool pumping_ = false;
    std::string wakeMode_ = "pushed events";
    std::shared_ptr<foundation::Timer> fallback_;
};

}  // namespace platform::host
