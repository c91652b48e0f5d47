#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <map>

#include "platform/ui/GestureRecognizer.h"

namespace platform::ui {

// Default thresholds, as the phone platform's recognizers behave.
struct GestureDefaults {
    static constexpr double kTapMovement = 10;          // points a tapping finger may move
    static constexpr double kMultiTapInterval = 0.35;   // s from a lift to the next tap's touch
    static constexpr double kLongPressDuration = 0.5;   // s
    static constexpr double kLongPressMovement = 10;    // points
    static constexpr double kPanThreshold = 10;         // points the centroid moves before a pan begins
    static constexpr double kPinchThreshold = 8;        // points the fingers' distance changes first
    static constexpr double kSwipeDistance = 50;        // points along the direction
    static constexpr double kSwipeMaxDuration = 0.5;    // s to cover that distance
    static constexpr double kVelocityWindow = 0.1;      // s of movement that velocities look at
};

// Taps: `numberOfTapsRequired` taps of `numberOfTouchesRequired` fingers, each finger moving no more
// than 10 points, each next tap landing within 0.35 s of the lift. Discrete.
class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    int numberOfTapsRequired() const { return taps_; }
    void setNumberOfTapsRequired(int taps) { taps_ = taps < 1 ? 1 : taps; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n < 1 ? 1 : n; }
    bool isContinuous() const override { return false; }

protected:
    void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;
    void touchesMoved(const TouchSet& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
    void reset() override;

private:
    int taps_ = 1;
    int touchesRequired_ = 1;
    int tapsDone_ = 0;
    size_t maxTouches_ = 0;
    std::map<const Touch*, graphics::Point> starts_;
};

// A press held `minimumPressDuration` without moving more than `allowableMovement`: began when the time
// is up, changed as the fingers move, ended when a finger lifts. Continuous.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double minimumPressDuration() const { return duration_; }
    void setMinimumPressDuration(double seconds) { duration_ = seconds; }
    double allowableMovement() const { return movement_; }
    void setAllowableMovement(double points) { movement_ = points; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n < 1 ? 1 : n; }
    bool isContinuous() const override { return true; }

protected:
    void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;
    void touchesMoved(const TouchSet& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
    void reset() override;

private:
    double duration_ = GestureDefaults::kLongPressDuration;
    double movement_ = GestureDefaults::kLongPressMovement;
    int touchesRequired_ = 1;
    bool timing_ = false;
    std::map<const Touch*, graphics::Point> starts_;
};

// A drag of between `minimumNumberOfTouches` and `maximumNumberOfTouches` fingers; begins once their
// centroid moved 10 points. Translation is from where the fingers landed; velocity in points per
// second; the location is the centroid. Continuous.
class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    size_t minimumNumberOfTouches() const { return min_; }
    void setMinimumNumberOfTouches(size_t n) { min_ = n < 1 ? 1 : n; }
    size_t maximumNumberOfTouches() const { return max_; }
    void setMaximumNumberOfTouches(size_t n) { max_ = n; }
    graphics::Point translationInView(const View* view) const;
    void setTranslation(const graphics::Point& translation, const View* view);
    graphics::Point velocityInView(const View* view) const;
    bool isContinuous() const override { return true; }

protected:
    void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;
    void touchesMoved(const TouchSet& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
    void reset() override;

private:
    graphics::Point centroid() const;
    void rebase(const graphics::Point& translationBefore);
    void sample(double time);

    size_t min_ = 1;
    size_t max_ = std::numeric_limits<size_t>::max();
    graphics::Point base_;    // window point where the translation is zero
    graphics::Point start_;   // centroid when the fingers landed, for the threshold
    std::deque<std::pair<double, graphics::Point>> samples_;  // time, translation (window)
    graphics::Point endVelocity_;
};

// Two fingers moving apart or together: scale is their distance over the distance when the pinch
// began (first landing), velocity in scale per second. Continuous.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double scale() const { return scale_; }
    void setScale(double scale);
    double velocity() const { return velocity_; }
    bool isContinuous() const override { return true; }

protected:
    void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;
    void touchesMoved(const TouchSet& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
    void reset() override;

private:
    double spread() const;

    double initial_ = 0;
    double scale_ = 1;
    double velocity_ = 0;
    double lastTime_ = 0;
};

enum SwipeDirection : unsigned { kSwipeRight = 1, kSwipeLeft = 2, kSwipeUp = 4, kSwipeDown = 8 };

// A quick straight stroke of 50 points in one of the allowed directions within 0.5 s. Discrete.
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    unsigned direction() const { return direction_; }
    void setDirection(unsigned mask) { direction_ = mask; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n < 1 ? 1 : n; }
    bool isContinuous() const override { return false; }

protected:
    void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;
    void touchesMoved(const TouchSet& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
    void reset() override;

private:
    unsigned direction_ = kSwipeRight;
    int touchesRequired_ = 1;
    graphics::Point start_;
    double startTime_ = 0;
};

}  // namespace platform::ui
