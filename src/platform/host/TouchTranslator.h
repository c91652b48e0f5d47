#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/Window.h"

namespace platform::foundation {
class Timer;
}

namespace platform::host {

// Turns the desktop's pointer into fingers on the app's window:
// - the left button is one finger (began, moved, ended);
// - Ctrl + left drag is two fingers around the point pressed, mirrored (a pinch: dragging away from
//   the start spreads them); Ctrl + Shift + left drag moves two fingers side by side (a two-finger pan);
// - the right button is a two-finger tap (down on press, up on release);
// - the wheel is a two-finger scroll whose fingers leave (cancelled, so that nothing under them counts
//   as tapped) once the wheel rests for kWheelRest;
// - a touch screen's fingers are fingers.
// The mouse leaving the window or the window losing the focus cancels whatever is down.
// Positions come in window pixels and go out in points. Main thread only.
class TouchTranslator {
public:
    using Sink = std::function<void(const std::vector<ui::TouchInput>&)>;

    static constexpr int kMouseFinger = 0;
    static constexpr int kPairFingers[2] = {1, 2};
    static constexpr int kFirstScreenFinger = 16;
    static constexpr double kPairHalfSpan = 50;  // points from the middle of a pair to each finger
    static constexpr double kWheelStep = 40;     // points one wheel notch scrolls
    static constexpr double kWheelRest = 0.2;    // s

    explicit TouchTranslator(Sink sink);
    ~TouchTranslator();
    TouchTranslator(const TouchTranslator&) = delete;
    TouchTranslator& operator=(const TouchTranslator&) = delete;

    // Pixels per point, and the window's size in points.
    void setGeometry(double scale, graphics::Size windowPoints);

    // Takes mouse, wheel, touch and the window's leave and focus-loss events; false for any other.
    bool handle(const SDL_Event& event);
    // Takes the wheel's fingers away without a fling (the wheel rested).
    void endWheelScroll();
    // Cancels every finger that is down.
    void cancelAll();

    bool isWheelScrolling() const { return pair_.mode == PairMode::Wheel; }
    size_t fingersDown() const;

private:
    enum class PairMode { Idle, Pinch, Parallel, Tap, Wheel };
    struct Pair {
        PairMode mode = PairMode::Idle;
        graphics::Point middle;  // where it started
        graphics::Point delta;   // how far the pointer moved since
    };

    graphics::Point toPoints(double x, double y) const;
    std::pair<graphics::Point, graphics::Point> pairLocations(const Pair& pair) const;
    void sendPair(ui::TouchPhase phase);
    void beginPair(PairMode mode, graphics::Point middle);
    void endPair(ui::TouchPhase phase);
    void onButton(const SDL_MouseButtonEvent& event, bool down);
    void onMotion(const SDL_MouseMotionEvent& event);
    void onWheel(const SDL_MouseWheelEvent& event);
    void onFinger(const SDL_TouchFingerEvent& event);

    Sink sink_;
    double scale_ = 1;
    graphics::Size windowPoints_{1024, 768};
    bool mouseDown_ = false;
    graphics::Point mouseAt_;
    Pair pair_;
    std::map<std::pair<SDL_TouchID, SDL_FingerID>, int> screenFingers_;
    std::map<int, graphics::Point> screenFingerAt_;
    int nextScreenFinger_ = kFirstScreenFinger;
    std::shared_ptr<foundation::Timer> wheelRest_;
};

}  // namespace platform::host
