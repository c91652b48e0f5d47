#pragma once

#include <memory>
#include <vector>

#include "platform/graphics/Geometry.h"

namespace platform::ui {

using graphics::Point;

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger on the screen, from the moment it lands until it lifts or is cancelled. It belongs to the
// view it began in for its whole life and reports its location in any view's coordinates, also when the
// finger has left that view.
class Touch {
public:
    int identifier() const { return identifier_; }
    TouchPhase phase() const { return phase_; }
    double timestamp() const { return timestamp_; }
    // 1 for a first tap, 2 when it landed soon after and near a previous tap in the same view, ...
    int tapCount() const { return tapCount_; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    Window* window() const { return window_; }
    // In `view`'s coordinates (null: the window's).
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;
    Point locationInWindow() const { return location_; }
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

private:
    friend class Window;
    int identifier_ = 0;
    TouchPhase phase_ = TouchPhase::Began;
    double timestamp_ = 0;
    double beganAt_ = 0;
    int tapCount_ = 1;
    Point location_;
    Point previous_;
    Point initial_;
    std::weak_ptr<View> view_;
    Window* window_ = nullptr;
    bool viewCancelled_ = false;   // a recognizer took it: the view heard touchesCancelled
    bool viewIgnores_ = false;     // the view does not take more than one touch
    bool viewSawBegin_ = false;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
};

using TouchSet = std::vector<std::shared_ptr<Touch>>;

// One change of the fingers: all the touches that changed together, and every touch now on the screen.
class TouchEvent {
public:
    double timestamp() const { return timestamp_; }
    const TouchSet& allTouches() const { return all_; }
    TouchSet touchesForView(const View* view) const;
    TouchSet touchesForGestureRecognizer(const GestureRecognizer* recognizer) const;

private:
    friend class Window;
    double timestamp_ = 0;
    TouchSet all_;
};

}  // namespace platform::ui
