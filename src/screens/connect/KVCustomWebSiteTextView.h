#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Gestures.h"
#include "platform/ui/Label.h"

// The About panel's website line: a link-styled text (accent colour, underlined) that runs its action on a
// tap. It never takes the keyboard.
class KVCustomWebSiteTextView : public platform::ui::Label {
public:
    KVCustomWebSiteTextView();

    void setAction(std::function<void()> action) { action_ = std::move(action); }
    bool canBecomeFirstResponder() const override { return false; }

    void draw(cairo_t* cr, const platform::graphics::Rect& rect) override;
    void didMoveToSuperview() override;

private:
    std::function<void()> action_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tap_;
};
