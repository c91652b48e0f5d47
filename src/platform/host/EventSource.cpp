#include "platform/host/EventSource.h"

#include <asio/posix/stream_descriptor.hpp>

#include <SDL_syswm.h>

#include <cstring>

#include "platform/foundation/KVLog.h"
#include "platform/foundation/Timer.h"

namespace platform::host {

// What the filter (any thread) and the posted tasks (main thread) reach: they hold it weakly or under
// its lifetime, so that nothing reaches a destroyed source.
struct EventSource::Shared {
    EventSource* owner = nullptr;  // cleared on the main thread before the source goes
    std::atomic<bool> pumpPosted{false};
    std::unique_ptr<asio::posix::stream_descriptor> connection;
};

EventSource::EventSource(SDL_Window* window, Dispatch dispatch, foundation::RunLoop& loop)
    : loop_(loop), dispatch_(std::move(dispatch)), mainThread_(std::this_thread::get_id()),
      shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
    SDL_SetEventFilter(&EventSource::filter, this);

    const char* driver = SDL_GetCurrentVideoDriver();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        watchDisplayConnection(ConnectionNumber(info.info.x11.display));
    } else if (driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) {
        // A display server whose connection we cannot watch: look for its events now and then.
        wakeMode_ = "timer";
        fallback_ = foundation::Timer::schedule(
            foundation::Seconds(kFallbackPumpInterval), true, [this](foundation::Timer&) { pump(); }, loop_);
    }
    schedulePump();  // whatever SDL queued while the window opened
}

EventSource::~EventSource() {
    SDL_SetEventFilter(nullptr, nullptr);  // waits for a filter call under way on another thread
    if (fallback_) fallback_->invalidate();
    shared_->owner = nullptr;
    if (auto& connection = shared_->connection) {
        std::error_code ignored;
        connection->cancel(ignored);
        connection->release();  // the socket is SDL's: never close it here
        connection.reset();
    }
}

void EventSource::watchDisplayConnection(int fd) {
    if (fd < 0) return;
    shared_->connection = std::make_unique<asio::posix::stream_descriptor>(loop_.context(), fd);
    wakeMode_ = "x11 connection";
    armWatch();
}

void EventSource::armWatch() {
    std::weak_ptr<Shared> weak = shared_;
    shared_->connection->async_wait(asio::posix::stream_descriptor::wait_read, [weak](const std::error_code& error) {
        auto shared = weak.lock();
        if (error || !shared || !shared->owner) return;
        // Watch again before reading: data that arrives while we pump wakes us once more instead of
        // being missed.
        shared->owner->armWatch();
        shared->owner->pump();
    });
}

void EventSource::schedulePump() {
    if (shared_->pumpPosted.exchange(true)) return;
    std::weak_ptr<Shared> weak = shared_;
    loop_.async([weak] {
        auto shared = weak.lock();
        if (!shared) return;
        shared->pumpPosted = false;
        if (shared->owner) shared->owner->pump();
    });
}

void EventSource::pump() {
    if (pumping_) return;
    pumping_ = true;
    auto keep = shared_;  // tells whether a handler destroyed this source
    SDL_Event event;
    while (keep->owner && SDL_PollEvent(&event)) dispatch_(event);
    if (keep->owner) pumping_ = false;
}

int SDLCALL EventSource::filter(void* userdata, SDL_Event* event) {
    auto* self = static_cast<EventSource*>(userdata);
    if (std::this_thread::get_id() != self->mainThread_) {
        // Another thread pushed it: the main thread handles a copy, and SDL's queue never holds it.
        std::weak_ptr<Shared> weak = self->shared_;
        const SDL_Event copy = *event;
        self->loop_.async([weak, copy] {
            auto shared = weak.lock();
            if (shared && shared->owner) shared->owner->dispatch_(copy);
        });
        return 0;
    }
    if (!self->pumping_) self->schedulePump();
    return 1;
}

}  // namespace platform::host
