#pragma once

#include "platform/ui/Control.h"

namespace platform::ui {

// An on/off switch of the platform's size (51 × 31 points): a tap (touch up inside) flips it and sends
// kControlEventValueChanged; setOn() does not send it.
class Switch : public Control {
public:
    Switch();
    explicit Switch(const Rect& frame);

    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    Color onTintColor() const { return onTint_; }
    void setOnTintColor(const Color& color) { onTint_ = color; }

    void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
    Size sizeThatFits(const Size& size) const override { (void)size; return {51, 31}; }
    void draw(cairo_t* cr, const Rect& rect) override;

private:
    bool on_ = false;
    Color onTint_ = Color::rgb255(76, 217, 100);
};

}  // namespace platform::ui
