#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Window.h"

namespace platform::ui {

// Drives a window's touches the way a finger (or a window host's mouse) would; the test API for
// screens. Each call is one event; time passes through wait(), which moves the manual UIClock (and
// runs what fell due) or, on the real clock, runs the main run loop for that long. It does not keep the
// window: once its owner lets the window go, the window and its screens go, and touches go nowhere.
class TouchInjector {
public:
    explicit TouchInjector(const std::shared_ptr<Window>& window) : window_(window) {}

    void send(const std::vector<TouchInput>& inputs) {
        if (auto window = window_.lock()) window->sendTouches(inputs);
    }
    void down(int finger, graphics::Point p) { send({{finger, TouchPhase::Began, p}}); }
    void move(int finger, graphics::Point p) { send({{finger, TouchPhase::Moved, p}}); }
    void up(int finger, graphics::Point p) { send({{finger, TouchPhase::Ended, p}}); }
    void cancel(int finger, graphics::Point p) { send({{finger, TouchPhase::Cancelled, p}}); }

    // One finger down and up at `p`, `hold` seconds apart.
    void tap(graphics::Point p, double hold = 0.05);
    // One finger from `from` to `to` in `steps` moves over `duration` seconds, then lifted (unless not).
    void drag(graphics::Point from, graphics::Point to, int steps = 10, double duration = 0.2, bool lift = true);
    // Several fingers moving together: each path goes from its first to its second point.
    void dragFingers(const std::vector<std::pair<graphics::Point, graphics::Point>>& paths, int steps = 10,
                     double duration = 0.2, bool lift = true);
    void wait(double seconds);

    // Null once the window is gone.
    std::shared_ptr<Window> window() const { return window_.lock(); }

private:
    std::weak_ptr<Window> window_;
};

}  // namespace platform::ui
