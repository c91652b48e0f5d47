#pragma once

#include <functional>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

enum ControlState : unsigned {
    kControlStateNormal = 0,
    kControlStateHighlighted = 1 << 0,
    kControlStateDisabled = 1 << 1,
    kControlStateSelected = 1 << 2,
};

enum ControlEvent : unsigned {
    kControlEventTouchDown = 1 << 0,
    kControlEventTouchDragInside = 1 << 2,
    kControlEventTouchDragOutside = 1 << 3,
    kControlEventTouchUpInside = 1 << 6,
    kControlEventTouchUpOutside = 1 << 7,
    kControlEventTouchCancel = 1 << 8,
    kControlEventValueChanged = 1 << 12,
    kControlEventEditingDidBegin = 1 << 16,
    kControlEventEditingChanged = 1 << 17,
    kControlEventEditingDidEnd = 1 << 18,
    kControlEventEditingDidEndOnExit = 1 << 19,
};

// A view that tracks a touch and sends target actions: touch down, up inside (the finger lifted within
// the bounds) or outside, cancel, value changed. Highlighted while a touch inside it is down. A
// disabled control takes touches but does nothing with them.
class Control : public View {
public:
    using Action = std::function<void(Control& sender, const TouchEvent* event)>;

    Control() = default;
    explicit Control(const Rect& frame) : View(frame) {}

    void addTarget(unsigned events, Action action);
    void removeAllTargets() { targets_.clear(); }
    void sendActions(unsigned events, const TouchEvent* event = nullptr);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    unsigned state() const;
    bool isTracking() const { return tracking_; }

    void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;
    void touchesMoved(const TouchSet& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
    void touchesCancelled(const TouchSet& touches, const TouchEvent& event) override;

protected:
    virtual void stateDidChange() { setNeedsDisplay(); }

private:
    struct Target {
        unsigned events;
        Action action;
    };
    std::vector<Target> targets_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
};

}  // namespace platform::ui
