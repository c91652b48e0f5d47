#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace platform::ui {

// A control with a title, an image and a background image per state (highlighted, disabled,
// selected, or normal as the fallback). The background image fills the bounds (honouring its cap
// insets); the image and the title sit side by side in the middle.
class Button : public Control {
public:
    Button();
    explicit Button(const Rect& frame);

    void setTitle(const std::string& title, unsigned state = kControlStateNormal);
    std::string title(unsigned state = kControlStateNormal) const;
    std::string currentTitle() const { return lookup(titles_, state()).value_or(""); }
    void setTitleColor(const Color& color, unsigned state = kControlStateNormal);
    Color currentTitleColor() const;
    void setImage(ImagePtr image, unsigned state = kControlStateNormal);
    ImagePtr image(unsigned state = kControlStateNormal) const;
    ImagePtr currentImage() const { return lookup(images_, state()).value_or(nullptr); }
    void setBackgroundImage(ImagePtr image, unsigned state = kControlStateNormal);
    ImagePtr backgroundImage(unsigned state = kControlStateNormal) const;
    ImagePtr currentBackgroundImage() const { return lookup(backgrounds_, state()).value_or(nullptr); }

    // The label that draws the title (font, lines, shrinking are set on it).
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

    void layoutSubviews() override;
    Size sizeThatFits(const Size& size) const override;

protected:
    void stateDidChange() override;
    void drawBackground(cairo_t* cr, const Rect& bounds) override;

private:
    template <class T>
    static std::optional<T> lookup(const std::map<unsigned, T>& values, unsigned state);
    void refresh();

    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, ImagePtr> images_;
    std::map<unsigned, ImagePtr> backgrounds_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
};

template <class T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& values, unsigned state) {
    if (auto it = values.find(state); it != values.end()) return it->second;
    for (unsigned single : {kControlStateHighlighted, kControlStateDisabled, kControlStateSelected}) {
        if (!(state & single)) continue;
        if (auto it = values.find(single); it != values.end()) return it->second;
    }
    if (auto it = values.find(kControlStateNormal); it != values.end()) return it->second;
    return std::nullopt;
}

}  // namespace platform::ui
