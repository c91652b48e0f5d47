/*
 * Draws a button whose title, title colour, image and background image are each chosen for the
 * control's current state, falling back as the lookup in the header allows. Every setter and every
 * state change calls refresh, which pushes the current values into the label and image view,
 * inserts both into the view tree on first use and asks for layout and display. Layout places the
 * image and then the title side by side, centred in the bounds. The background image is painted
 * over the view's own background, stretched to the bounds.
 */
#include "platform/ui/Button.h"

#include <algorithm>

#include "platform/ui/Renderer.h"

namespace platform::ui {

Button::Button() : Button(Rect{}) {}

// The label and image view are made here but only join the view tree on the first refresh, so a
// button with no setter call and no state change shows neither.
Button::Button(const Rect& frame) : Control(frame) {
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setTextColor(Color::white());
    imageView_ = std::make_shared<ImageView>();
    imageView_->setContentMode(ContentMode::Center);
    // With a normal entry present, the colour lookup always has a last fallback, so every state
    // has a title colour unless the caller replaces it.
    titleColors_[kControlStateNormal] = Color::white();
}

void Button::setTitle(const std::string& title, unsigned state) {
    titles_[state] = title;
    refresh();
}

std::string Button::title(unsigned state) const {
    auto it = titles_.find(state);
    return it == titles_.end() ? std::string() : it->second;
}

void Button::setTitleColor(const Color& color, unsigned state) {
    titleColors_[state] = color;
    refresh();
}

// The lookup tries the exact state, then each single flag set in it (highlighted, disabled,
// selected, in that order), then normal; for highlighted plus selected with no exact entry, a
// highlighted colour beats a selected one.
Color Button::currentTitleColor() const { return lookup(titleColors_, state()).value_or(Color::white()); }

void Button::setImage(ImagePtr image, unsigned state) {
    images_[state] = std::move(image);
    refresh();
}

ImagePtr Button::image(unsigned state) const {
    auto it = images_.find(state);
    return it == images_.end() ? nullptr : it->second;
}

void Button::setBackgroundImage(ImagePtr image, unsigned state) {
    backgrounds_[state] = std::move(image);
    refresh();
}

ImagePtr Button::backgroundImage(unsigned state) const {
    auto it = backgrounds_.find(state);
    return it == backgrounds_.end() ? nullptr : it->second;
}

void Button::stateDidChange() {
    refresh();
    Control::stateDidChange();
}

// Each setter calls this after storing its value, so the next layout and draw use the new state's
// values.
void Button::refresh() {
    titleLabel_->setText(currentTitle());
    titleLabel_->setTextColor(currentTitleColor());
    imageView_->setImage(currentImage());
    // The title and image are drawn by subviews that the button keeps below its own subviews.
    if (!titleLabel_->superview()) insertSubview(titleLabel_, 0);
    // The image view is inserted at index 0 after the label, so it ends up below the label.
    if (!imageView_->superview()) insertSubview(imageView_, 0);
    setNeedsLayout();
    setNeedsDisplay();
}

void Button::layoutSubviews() {
    const Rect b = bounds();
    const ImagePtr img = currentImage();
    const Size imageSize = img ? img->size() : Size{0, 0};
    const std::string text = currentTitle();
    Size titleSize = text.empty() ? Size{0, 0} : titleLabel_->sizeThatFits({b.size.width, b.size.height});
    // The title may use only the width the image leaves: bounds 100 wide, image 30 and title
    // wanting 90 gives a title 70 wide.
    titleSize.width = std::min(titleSize.width, std::max(0.0, b.size.width - imageSize.width));
    const double total = imageSize.width + titleSize.width;
    // The image and title block is centred: bounds 200 wide, image 30 and title 50 gives total 80
    // and x at origin plus 60.
    double x = b.origin.x + (b.size.width - total) / 2;
    imageView_->setFrame({x, b.origin.y + (b.size.height - imageSize.height) / 2, imageSize.width, imageSize.height});
    x += imageSize.width;
    // A title that shrinks to fit takes the room it is allowed.
    if (titleLabel_->adjustsFontSizeToFitWidth()) titleSize.width = std::max(0.0, b.size.width - imageSize.width);
    if (titleLabel_->adjustsFontSizeToFitWidth()) x = b.origin.x + imageSize.width;
    titleLabel_->setFrame({x, b.origin.y, titleSize.width, b.size.height});
}

Size Button::sizeThatFits(const Size& size) const {
    const ImagePtr img = currentImage();
    // The title is measured against the offered size; the image is measured at its own size, and
    // their widths add while the taller of the two sets the height.
    const Size t = currentTitle().empty() ? Size{0, 0} : titleLabel_->sizeThatFits(size);
    const Size i = img ? img->size() : Size{0, 0};
    Size s{t.width + i.width, std::max(t.height, i.height)};
    // A background image never lets the fitting size fall below its own size in either direction.
    if (ImagePtr bg = currentBackgroundImage()) {
        s.width = std::max(s.width, bg->size().width);
        s.height = std::max(s.height, bg->size().height);
    }
    return s;
}

void Button::drawBackground(cairo_t* cr, const Rect& bounds) {
    View::drawBackground(cr, bounds);
    if (ImagePtr bg = currentBackgroundImage()) Renderer::drawImage(cr, *bg, bounds, ContentMode::ScaleToFill);
}

}  // namespace platform::ui
