#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/DirtyRegion.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

namespace platform::ui {

class ViewController;

// One finger's change, in window coordinates, as a host or a test injects it.
struct TouchInput {
    int finger = 0;
    TouchPhase phase = TouchPhase::Began;
    graphics::Point location;
};

// The root of a view tree on the screen: it holds the root screen, delivers touches (one event per
// change, grouped per view and phase) and runs the gesture recognizers' arbitration, and runs the
// layout pass. The key window is the one the application shows and sends typing to.
class Window : public View {
public:
    Window();
    explicit Window(const Rect& frame);
    ~Window() override;

    Window* window() const override { return const_cast<Window*>(this); }

    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    // Shows the screen's view filling the window (the old root screen's view leaves).
    void setRootViewController(std::shared_ptr<ViewController> controller);
    // Makes this the application's key window and shows it; the root screen appears.
    void makeKeyAndVisible();
    bool isKeyWindow() const;

    // Delivers one change of the fingers: every input is a touch that changed together with the
    // others (two fingers landing at once are two Began inputs in one call).
    void sendTouches(const std::vector<TouchInput>& inputs);
    // Fingers now on the screen.
    size_t activeTouchCount() const { return touches_.size(); }
    double lastEventTimestamp() const { return lastEvent_.timestamp(); }

    // Lays out every view that asked for it (also run before drawing and at the next run-loop turn).
    void layoutPass();
    // The tree drawn as the window host would show it (scale 0: the screen's).
    Image render(double scale = 0);
    // Something changed on screen since the last render() (or takeDirtyRegion(); while a host shows
    // the window, only that).
    bool needsRedraw() const { return !damage_.isEmpty(); }
    // What changed on screen since then, in window points.
    const DirtyRegion& dirtyRegion() const { return damage_; }
    // Hands over what must be drawn again and starts collecting afresh (the window host draws it).
    DirtyRegion takeDirtyRegion();
    // Called on the main thread each time the window, clean until then, gets something to draw again.
    void setDisplayRequestHandler(std::function<void()> handler) { displayRequest_ = std::move(handler); }

    // Internal hooks of the view tree and the recognizers.
    void scheduleLayoutPass();
    void noteNeedsDisplay(const Rect& windowRect);
    void viewWillLeave(View* view);
    void recognizerRemoved(GestureRecognizer* recognizer);
    void gestureStateRequested(GestureRecognizer* recognizer, GestureState state);

private:
    void deliverToRecognizers(const TouchSet& changed, const TouchEvent& event);
    void deliverToViews(const TouchSet& changed, const TouchEvent& event);
    void cancelTouchesInViews(GestureRecognizer* winner, const TouchEvent* event);
    bool canBothRecognize(GestureRecognizer* a, GestureRecognizer* b) const;
    bool shareTouches(GestureRecognizer* a, GestureRecognizer* b) const;
    void recognizerFailed(GestureRecognizer* recognizer);
    void boundsSizeDidChange(const Size& old) override;
    void resetFinishedRecognizers();
    void activate(const std::shared_ptr<GestureRecognizer>& recognizer);

    std::shared_ptr<ViewController> root_;
    std::map<int, std::shared_ptr<Touch>> touches_;
    // Recognizers that took part since their last reset, in the order they first saw touches.
    std::vector<std::shared_ptr<GestureRecognizer>> active_;
    struct LastTap {
        double time = -1e9;
        graphics::Point location;
        std::weak_ptr<View> view;
        int count = 0;
    } lastTap_;
    TouchEvent lastEvent_;
    bool layoutScheduled_ = false;
    DirtyRegion damage_;
    std::function<void()> displayRequest_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace platform::ui
