/*
 * Support for the host tests: builders for SDL events, a host opener that prefers a headless video
 * driver, and the HostTest fixture. Tests build events with the sdl helpers and push them onto
 * SDL's queue, then run the main run loop through runUntil or settle until the host has handled
 * them and drawn, after which pixel reads the window surface. SetUp resets the shared UI
 * application, sets a 1024 × 768 screen, shows a white key window, opens a host and waits for its
 * first frame, so each test starts with something drawn. TearDown releases the host explicitly.
 */
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/foundation/RunLoop.h"
#include "support/TempHome.h"
#include "platform/host/WindowHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

// SDL events as the desktop delivers them, in window pixels.
namespace sdl {

// Only the fields the host reads are set; value-initialisation leaves the rest zero, and clicks is
// always 1.
inline SDL_Event button(bool down, int x, int y, Uint8 which = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return e;
}

inline SDL_Event motion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

// The integer y is dy truncated toward zero (−1.0 gives −1, 0.5 gives 0), while preciseY keeps the
// fraction.
inline SDL_Event wheel(float dy, int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = static_cast<Sint32>(dy);
    e.wheel.preciseY = dy;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
    return e;
}

inline SDL_Event key(SDL_Keycode code) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = code;
    return e;
}

inline SDL_Event text(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // SDL_strlcpy truncates to the event's fixed text buffer and always terminates it.
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    return e;
}

inline SDL_Event window(SDL_Window* w, SDL_WindowEventID which) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    // LifecycleTest passes a null window here and fills in the real ID later, once the host's
    // window exists.
    e.window.windowID = SDL_GetWindowID(w);
    e.window.event = static_cast<Uint8>(which);
    return e;
}

// x and y are fractions of the window, as SDL's touch events carry them. Every finger comes from
// touch device 1.
inline SDL_Event finger(Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

// SDL_PushEvent copies the event into its queue, so a local is enough. InputTest also calls it
// from another thread.
inline void push(SDL_Event e) { SDL_PushEvent(&e); }

}  // namespace sdl

// Runs SDL's offscreen video driver (dummy when offscreen is missing) unless told otherwise.
inline void useHeadlessVideoDriver() {
    // A driver already named in the environment is kept, so a run can choose a real display.
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

inline std::unique_ptr<platform::host::WindowHost> openTestHost(platform::host::WindowHostOptions options) {
    useHeadlessVideoDriver();
    auto host = platform::host::WindowHost::open(options);
    // getenv cannot return null here because useHeadlessVideoDriver set the variable if it was
    // missing. The dummy driver is tried only when offscreen was in use and failed.
    if (!host && std::string(std::getenv("SDL_VIDEODRIVER")) == "offscreen") {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        host = platform::host::WindowHost::open(options);
    }
    return host;
}

// A key window of 1024 × 768 points shown by the host at scale 1 (a window pixel is a point), on the
// real clock. Closing the window only counts.
class HostTest : public ::testing::Test {
protected:
    using Px = std::array<uint8_t, 3>;

    void SetUp() override {
        auto& app = platform::ui::Application::shared();
        app.resetForTesting();
        // Matches the host's scale of 1.0 below, so one point is one window pixel.
        app.setScreen({1024, 768}, 1.0);
        window = std::make_shared<platform::ui::Window>();
        window->setBackgroundColor(platform::graphics::Color::white());
        window->makeKeyAndVisible();
        platform::host::WindowHostOptions options;
        options.scale = 1.0;
        options.onClose = [this] { ++closes; };
        // Screenshots go into the temporary home, so tests find them there and nothing is left
        // outside it.
        options.screenshotDirectory = home.path().string();
        host = openTestHost(options);
        ASSERT_TRUE(host) << "SDL offers neither its offscreen nor its dummy video driver";
        // Each test then starts from a window that has been drawn at least once.
        ASSERT_TRUE(runUntil([&] { return host->framesDrawn() > 0; }));
    }

    void TearDown() override { host.reset(); }

    bool runUntil(const std::function<bool()>& done) {
        // Each wait gives up after ten seconds and returns false, which callers wrap in
        // ASSERT_TRUE.
        return platform::foundation::RunLoop::main().runUntil(done, std::chrono::seconds(10));
    }

    // Handles what was pushed and draws what that changed.
    void settle() {
        ASSERT_TRUE(runUntil([&] {
            // SDL_PeepEvents with SDL_PEEKEVENT and a null array counts queued events of every
            // type without removing them. The run is settled when that count is zero and no frame
            // is pending.
            return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 0 &&
                   !host->isFramePending();
        }));
    }

    // The colour of a window pixel, as shown.
    Px pixel(int x, int y) {
        // x and y must lie inside the window surface; they are not checked against its size.
        SDL_Surface* s = SDL_GetWindowSurface(host->sdlWindow());
        Uint8 r = 0, g = 0, b = 0;
        const auto* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
        Uint32 value = 0;
        // Copies only BytesPerPixel bytes into a zeroed 32-bit value, so 3- and 4-byte formats
        // both decode. SDL_GetRGB then maps the value through the surface's format.
        SDL_memcpy(&value, row + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
        SDL_GetRGB(value, s->format, &r, &g, &b);
        return {r, g, b};
    }

    kvtest::TempHome home;
    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::host::WindowHost> host;
    // Incremented by the host's onClose callback set in SetUp.
    int closes = 0;
};
