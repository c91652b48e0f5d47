/*
 * Implements a modal alert: a dimmed full-window view with a centred 270-point box holding the
 * title, the message and the buttons. Button titles live in titles_, and layoutSubviews builds
 * Button views from them, rebuilding when the two counts differ. boxFrame measures the labels the
 * same way layout does, so drawing and layout agree on the box. A tap goes through tapButton,
 * which tells the delegate and then dismisses. The alert must be owned by a shared_ptr, because
 * show uses shared_from_this.
 */
#include "platform/ui/AlertView.h"

#include <cairo.h>

#include <algorithm>

#include "platform/ui/Application.h"

namespace platform::ui {

namespace {
constexpr double kBoxWidth = 270;
constexpr double kButtonHeight = 44;
}  // namespace

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(std::move(delegate)) {
    // An empty cancel title means no cancel button: cancelIndex_ stays -1 and the other buttons
    // are numbered from 0.
    if (!cancelButtonTitle.empty()) {
        titles_.push_back(std::move(cancelButtonTitle));
        cancelIndex_ = 0;
    }
    for (auto& t : otherButtonTitles) titles_.push_back(std::move(t));
    setBackgroundColor(Color(0, 0, 0, 0.4));
    setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(Font::boldSystem(17));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setText(title_);
    messageLabel_ = std::make_shared<Label>();
    messageLabel_->setFont(Font::system(13));
    messageLabel_->setTextAlignment(TextAlignment::Center);
    messageLabel_->setNumberOfLines(0);
    messageLabel_->setText(message_);
}

void AlertView::setMessage(std::string message) {
    message_ = std::move(message);
    messageLabel_->setText(message_);
    setNeedsLayout();
    setNeedsDisplay();
}

long AlertView::addButton(const std::string& title) {
    titles_.push_back(title);
    // Clearing buttons_ makes its size differ from titles_, so the next layout builds new buttons
    // from titles_. The returned index counts the cancel button.
    buttons_.clear();
    setNeedsLayout();
    return static_cast<long>(titles_.size()) - 1;
}

std::string AlertView::buttonTitle(long index) const {
    if (index < 0 || index >= numberOfButtons()) return {};
    return titles_[static_cast<size_t>(index)];
}

long AlertView::firstOtherButtonIndex() const {
    // With a cancel button and two others, titles_ is [cancel, a, b] and this gives 1. With only a
    // cancel button, 1 is not below 1, so the result is -1.
    const long first = cancelIndex_ == 0 ? 1 : 0;
    return first < numberOfButtons() ? first : -1;
}

void AlertView::show() {
    auto window = Application::shared().keyWindow();
    // A key window is needed. A call while the alert is already visible does nothing.
    if (!window || visible_) return;
    visible_ = true;
    setFrame(window->bounds());
    // Resetting alpha to 1 undoes the fade left behind by an earlier animated dismissal.
    setAlpha(1);
    window->addSubview(shared_from_this());
    setNeedsLayout();
}

void AlertView::dismissWithClickedButtonIndex(long index, bool animated) {
    if (!visible_) return;
    // keep holds the alert alive until the completion runs, even if every other owner lets go
    // during the fade.
    auto keep = std::static_pointer_cast<AlertView>(shared_from_this());
    // visible_ is cleared before the delegate is told, so taps and repeated dismissals during the
    // callbacks return at once.
    visible_ = false;
    if (auto d = delegate()) d->willDismissWithButtonIndex(*this, index);
    auto finish = [keep, index](bool finished) {
        // Cut short, or shown again meanwhile: the alert on screen now is not this dismissal's.
        if (!finished || keep->visible_) return;
        keep->removeFromSuperview();
        if (auto d = keep->delegate()) d->didDismissWithButtonIndex(*keep, index);
    };
    if (animated) {
        View::animate(0.2, [&] { setAlpha(0); }, finish);
    } else {
        // Without animation the alert is removed and didDismiss is told before this call returns.
        finish(true);
    }
}

void AlertView::tapButton(long index) {
    if (!visible_ || index < 0 || index >= numberOfButtons()) return;
    // This keeps the alert alive across a delegate call that may drop it. When the alert is not
    // owned by a shared_ptr, keep is empty and the call still proceeds.
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    if (auto d = delegate()) d->clickedButtonAtIndex(*this, index);
    dismissWithClickedButtonIndex(index, true);
}

Rect AlertView::boxFrame() const {
    // Example with a 21-point title, a 16-point message and two buttons sharing one row: height =
    // 20 + 21 + 6 + 16 + 20 + 44 = 127, with labels measured at an inner width of 238.
    const double inner = kBoxWidth - 32;
    const double titleH = title_.empty() ? 0 : titleLabel_->sizeThatFits({inner, 0}).height;
    const double messageH = message_.empty() ? 0 : messageLabel_->sizeThatFits({inner, 0}).height;
    const long rows = numberOfButtons() == 2 ? 1 : numberOfButtons();
    const double h = 20 + titleH + (messageH > 0 ? 6 + messageH : 0) + 20 + rows * kButtonHeight;
    const Rect b = bounds();
    return {b.midX() - kBoxWidth / 2, b.midY() - h / 2, kBoxWidth, h};
}

void AlertView::layoutSubviews() {
    // The labels are added once, on the first layout, detected by the title label having no
    // superview.
    if (!titleLabel_->superview()) {
        addSubview(titleLabel_);
        addSubview(messageLabel_);
    }
    if (buttons_.size() != titles_.size()) {
        for (auto& b : buttons_) b->removeFromSuperview();
        buttons_.clear();
        for (long i = 0; i < numberOfButtons(); ++i) {
            auto button = std::make_shared<Button>();
            button->setTitle(titles_[static_cast<size_t>(i)]);
            button->setTitleColor(Color::rgb255(0, 122, 255));
            if (i == cancelIndex_) button->titleLabel()->setFont(Font::boldSystem(17));
            // The handler captures the alert weakly; a strong capture would form a cycle from
            // alert to button to handler and back to the alert.
            std::weak_ptr<View> weak = weak_from_this();
            button->addTarget(kControlEventTouchUpInside, [weak, i](Control&, const TouchEvent*) {
                if (auto self = std::static_pointer_cast<AlertView>(weak.lock())) self->tapButton(i);
            });
            addSubview(button);
            buttons_.push_back(button);
        }
    }
    const Rect box = boxFrame();
    const double inner = kBoxWidth - 32;
    double y = box.minY() + 20;
    const double titleH = title_.empty() ? 0 : titleLabel_->sizeThatFits({inner, 0}).height;
    titleLabel_->setFrame({box.minX() + 16, y, inner, titleH});
    y += titleH;
    const double messageH = message_.empty() ? 0 : messageLabel_->sizeThatFits({inner, 0}).height;
    if (messageH > 0) y += 6;
    messageLabel_->setFrame({box.minX() + 16, y, inner, messageH});
    y += messageH + 20;
    // Two buttons sit side by side at half width; any other count is stacked at full width.
    if (buttons_.size() == 2) {
        buttons_[0]->setFrame({box.minX(), y, kBoxWidth / 2, kButtonHeight});
        buttons_[1]->setFrame({box.midX(), y, kBoxWidth / 2, kButtonHeight});
        return;
    }
    for (auto& b : buttons_) {
        b->setFrame({box.minX(), y, kBoxWidth, kButtonHeight});
        y += kButtonHeight;
    }
}

// Only the box is filled here; the dimmed backdrop comes from the background colour set in the
// constructor.
void AlertView::draw(cairo_t* cr, const Rect&) {
    const Rect box = boxFrame();
    cairo_rectangle(cr, box.origin.x, box.origin.y, box.size.width, box.size.height);
    cairo_set_source_rgba(cr, 0.97, 0.97, 0.97, 0.98);
    cairo_fill(cr);
}

}  // namespace platform::ui
