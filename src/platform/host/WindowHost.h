#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/host/KeyTranslator.h"
#include "platform/host/TouchTranslator.h"
#include "platform/host/WindowSurface.h"

namespace platform::ui {
class View;
class Window;
}  // namespace platform::ui

namespace platform::host {

class EventSource;
class FrameScheduler;

struct WindowHostOptions {
    std::string title = "Kavelin";
    // Pixels per point; unset: KAVELIN_SCALE, else what fits the display (see WindowScale).
    std::optional<double> scale;
    // Where window pictures go; empty: $KAVELIN_SCREENSHOT_DIR, else the current directory.
    std::string screenshotDirectory;
    // What closing the window does; unset: the application winds down as on SIGTERM (resign active,
    // background, exit).
    std::function<void()> onClose;
};

// Shows the application's key window in a desktop window (SDL2): the window is the screen in points
// times the scale; the view tree is drawn with Cairo into the window's pixels when something changed
// (only the changed rectangles) or animates (the whole window while view animations run; a spinning
// wheel at each of its steps), paced to the display's refresh; mouse, wheel, touch screen and keyboard
// become touches and typing (TouchTranslator, KeyTranslator); F12 writes the window's picture to a PNG.
// Focus loss and minimising change nothing in the application. Main thread only.
class WindowHost {
public:
    static constexpr const char* kScreenshotDirectoryEnvironment = "KAVELIN_SCREENSHOT_DIR";
    static constexpr double kDefaultRefreshRate = 60;  // Hz, when the display does not say

    // Opens the window. Null, with a log line saying why, when there is no display server to show it
    // (no DISPLAY or WAYLAND_DISPLAY, SDL cannot reach one, or only SDL's offscreen or dummy driver
    // is left without being asked for through SDL_VIDEODRIVER): the app then runs headless.
    static std::unique_ptr<WindowHost> open(WindowHostOptions options = {});
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Handles the SDL events waiting now (the run loop does this by itself when they arrive).
    void pumpEvents();
    // Draws what changed now instead of at the scheduled frame; false when nothing needed drawing.
    bool drawFrame();
    // Writes what the window shows to a new PNG and prints where; the path, or empty on failure.
    std::string writeScreenshot();

    uint64_t framesDrawn() const { return framesDrawn_; }
    // The pixel rectangles the last drawn frame covered.
    const std::vector<SDL_Rect>& lastFrameRects() const { return lastRects_; }
    bool isFramePending() const;
    double scale() const { return scale_; }
    SDL_Window* sdlWindow() const { return window_; }
    // How SDL's events reach the run loop (see EventSource).
    const std::string& wakeMode() const;

private:
    WindowHost(SDL_Window* window, WindowHostOptions options, double scale);
    void handleEvent(const SDL_Event& event);
    void close();
    void attachKeyWindow();
    void sendTouches(const std::vector<ui::TouchInput>& inputs);
    void fitToScreen(ui::Window& window);
    void markDueTimedViews();

    SDL_Window* window_;
    WindowHostOptions options_;
    double scale_;
    graphics::Size screenPoints_;  // what the window's size was made for
    std::unique_ptr<WindowSurface> surface_;
    TouchTranslator touches_;
    KeyTranslator keys_;
    std::unique_ptr<FrameScheduler> scheduler_;
    std::unique_ptr<EventSource> events_;
    foundation::ObserverToken keyWindowObserver_;
    std::weak_ptr<ui::Window> keyWindow_;
    bool clearedEmpty_ = false;
    bool animatedLastFrame_ = false;
    bool closing_ = false;
    // Views whose drawing changes with the time, and when they change next (UIClock time).
    std::vector<std::pair<std::weak_ptr<ui::View>, double>> timedViews_;
    uint64_t framesDrawn_ = 0;
    std::vector<SDL_Rect> lastRects_;
};

}  // namespace platform::host
