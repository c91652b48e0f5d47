#pragma once

#include <optional>

#include "platform/graphics/Geometry.h"

// What the remote-desktop screen decides without drawing anything: what a stalled stream calls for
// (one restart, then giving the connection up once the delay reaches 16 s), which steps of a local pan
// reach the picture, and what zoom a pinch asks for. Main thread only.
class KVMirroringScreenLogic {
public:
    using Point = platform::graphics::Point;
    using Size = platform::graphics::Size;

    // A stalled stream is given up once its delay, cut to whole seconds, reaches this.
    static constexpr double kGiveUpDelay = 16;
    // A pan step that turns back on an axis passes only when it differs from the last step by less.
    static constexpr double kPanReverseTolerance = 0.01;

    // Gesture states as the touch screen reports them.
    enum GestureState : int { kBegan = 1, kChanged = 2, kEnded = 3 };

    // What a stall tick calls for besides the mask; neither: wait.
    struct StallAction {
        bool restart = false;  // restart the stream (once per stall)
        bool giveUp = false;   // close the connection (once)
    };

    // A watchdog tick while no data came for `delay` seconds. The first asks for a restart; from then on
    // (that tick included) the connection is given up once the delay reaches 16 s, and only once.
    StallAction streamDelayed(double delay);
    // The stream came back: a later stall gets its own restart.
    void streamBackToNormal() { serviceHasRestarted_ = false; }
    // The pipeline is started anew: nothing of the last stall is carried over.
    void streamStarted();
    bool serviceHasRestarted() const { return serviceHasRestarted_; }
    bool hasGivenUp() const { return givenUp_; }

    // A pan report (points of a view of `viewSize`): the step to add to the picture's offset, in
    // fractions of the view with y upward, or none when the state is not a move, the view has no size,
    // or the step turns back abruptly on an axis (a jitter of the gesture).
    std::optional<Point> pan(int state, Point point, Size viewSize);
    // Whether a step passes against the last one on one axis.
    static bool axisPasses(double step, double lastStep);
    Point lastOffset() const { return lastOffset_; }
    Point lastRelativeOffset() const { return lastRelativeOffset_; }

    // A pinch report: the zoom to set (the renderer clamps it), or none. `currentScale` is the picture's
    // zoom now, kept when the pinch begins.
    std::optional<double> pinch(int state, double gestureScale, double currentScale);
    double lastScale() const { return lastScale_; }

private:
    bool serviceHasRestarted_ = false;
    bool givenUp_ = false;
    Point lastOffset_;
    Point lastRelativeOffset_;
    double lastScale_ = 1;
};
