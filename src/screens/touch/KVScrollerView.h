#pragma once

#include <memory>

#include "platform/ui/Gestures.h"
#include "platform/ui/View.h"
#include "screens/touch/KVTouchPadDelegate.h"

// The narrow strip beside the touch pad: a vertical drag scrolls, faster the faster the finger goes
// (amount = −step × √|vertical speed|), so that a finger moving down scrolls the other way from two
// fingers moving down on the pad. Drags that are not clearly vertical (vertical speed at most 1.5 ×
// the horizontal) report nothing. Reports to the pad's delegate with a null pad. Main thread only.
class KVScrollerView : public platform::ui::View {
public:
    static constexpr double kDirectionRatio = 1.5;

    KVScrollerView();
    explicit KVScrollerView(const platform::graphics::Rect& frame);
    void awakeFromNib() override;

    std::shared_ptr<KVTouchPadDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<KVTouchPadDelegate> delegate) { delegate_ = std::move(delegate); }
    platform::graphics::Point lastOffset() const { return lastOffset_; }
    const std::shared_ptr<platform::ui::PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }

    // One pan event: its state, translation and velocity (points per second) in the strip.
    void panGestureDidReceive(platform::ui::GestureState state, platform::graphics::Point translation,
                              platform::graphics::Point velocity);
    // The reporting step.
    void scrollWithOffset(platform::graphics::Point offset);

    void didMoveToWindow() override;

private:
    void attachRecognizer();

    std::weak_ptr<KVTouchPadDelegate> delegate_;
    platform::graphics::Point lastOffset_;
    std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
};
