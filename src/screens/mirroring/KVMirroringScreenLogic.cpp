/*
 * Holds the few values the remote-desktop screen carries between reports: two stall flags, the
 * last pan point and step, and the zoom kept when a pinch begins. streamDelayed shares its flags
 * with streamStarted and streamBackToNormal, so a stall restarts once and gives up once. pan and
 * pinch each need a began state before their moves, since the moves are measured against what it
 * kept.
 */
#include "screens/mirroring/KVMirroringScreenLogic.h"

#include <cmath>

KVMirroringScreenLogic::StallAction KVMirroringScreenLogic::streamDelayed(double delay) {
    StallAction action;
    if (!serviceHasRestarted_) {
        serviceHasRestarted_ = true;
        action.restart = true;
    }
    // The watchdog keeps ticking until the close has stopped the pipeline: one close is enough.
    if (!givenUp_ && std::trunc(delay) >= kGiveUpDelay) {
        givenUp_ = true;
        action.giveUp = true;
    }
    return action;
}

void KVMirroringScreenLogic::streamStarted() {
    serviceHasRestarted_ = false;
    givenUp_ = false;
}

bool KVMirroringScreenLogic::axisPasses(double step, double lastStep) {
    // Steps of the same sign pass. Opposite signs pass only when close: 0.004 after -0.003 differs
    // by 0.007 and passes, 0.02 after -0.01 differs by 0.03 and is dropped.
    return step * lastStep > 0 || std::fabs(step - lastStep) < kPanReverseTolerance;
}

std::optional<KVMirroringScreenLogic::Point> KVMirroringScreenLogic::pan(int state, Point point, Size viewSize) {
    if (state == kBegan) {
        lastOffset_ = point;
        return std::nullopt;
    }
    if (state != kChanged && state != kEnded) return std::nullopt;
    if (!(viewSize.width > 0) || !(viewSize.height > 0)) return std::nullopt;
    // y is taken as the last point minus the new one, so a drag down the view gives a negative
    // step.
    const Point step{(point.x - lastOffset_.x) / viewSize.width, (lastOffset_.y - point.y) / viewSize.height};
    lastOffset_ = point;
    const bool passes = axisPasses(step.x, lastRelativeOffset_.x) && axisPasses(step.y, lastRelativeOffset_.y);
    // Kept whether applied or not, so that a second step the same way gets through.
    lastRelativeOffset_ = step;
    if (!passes) return std::nullopt;
    return step;
}

std::optional<double> KVMirroringScreenLogic::pinch(int state, double gestureScale, double currentScale) {
    if (state == kBegan) {
        lastScale_ = currentScale;
        return std::nullopt;
    }
    if (state != kChanged && state != kEnded) return std::nullopt;
    return lastScale_ * gestureScale;
}
