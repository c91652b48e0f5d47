/*
 * Shows one horizontal bar of buttons, one per item, inside a clear view that covers the host view
 * and catches taps outside the bar. The menu is rebuilt on each show, and removes itself from its
 * host on hide.
 */
#include "platform/ui/PopupMenu.h"

#include <algorithm>

namespace platform::ui {

std::shared_ptr<PopupMenu> PopupMenu::shared() {
    // Created once on first use and kept for the whole run, so every caller gets the same menu.
    static std::shared_ptr<PopupMenu> menu = std::make_shared<PopupMenu>();
    return menu;
}

PopupMenu::PopupMenu() {
    setBackgroundColor(Color::clear());
    setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
}

void PopupMenu::setItems(std::vector<MenuItem> items) { items_ = std::move(items); }

void PopupMenu::showInView(const ViewPtr& view, const Rect& target) {
    if (!view || items_.empty()) return;
    // Taking the menu off its previous host first lets it be shown again on another view.
    hide();
    setFrame(view->bounds());
    if (bar_) bar_->removeFromSuperview();
    bar_ = std::make_shared<View>();
    bar_->setBackgroundColor(Color(0.1, 0.1, 0.1, 0.9));
    double x = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        auto button = std::make_shared<Button>();
        button->setTitle(items_[i].title);
        button->titleLabel()->setFont(Font::system(14));
        const double w = button->sizeThatFits({0, 0}).width + 24;
        button->setFrame({x, 0, w, kBarHeight});
        // A weak pointer, since the button is owned by the bar and the bar by the menu; a strong
        // capture would keep the menu alive through its own buttons.
        std::weak_ptr<View> weak = weak_from_this();
        button->addTarget(kControlEventTouchUpInside, [weak, i](Control&, const TouchEvent*) {
            if (auto self = std::static_pointer_cast<PopupMenu>(weak.lock())) self->tapItem(i);
        });
        bar_->addSubview(button);
        x += w;
    }
    const Rect b = bounds();
    const double width = std::min(x, b.size.width);
    // Centred on the target but kept inside the bounds: with bounds 0…320, width 200 and target
    // midX 300, 200 clamps to 120.
    const double left = std::clamp(target.midX() - width / 2, b.minX(), std::max(b.minX(), b.maxX() - width));
    double top = target.minY() - kBarHeight - 4;
    // With no room above, the bar goes below the target, but no lower than the bottom edge.
    if (top < b.minY()) top = std::min(target.maxY() + 4, b.maxY() - kBarHeight);
    bar_->setFrame({left, top, width, kBarHeight});
    addSubview(bar_);
    view->addSubview(shared_from_this());
    visible_ = true;
}

void PopupMenu::hide() {
    if (!visible_) return;
    visible_ = false;
    removeFromSuperview();
}

void PopupMenu::tapItem(size_t index) {
    if (!visible_ || index >= items_.size()) return;
    // Hiding may drop the host's reference, so this keeps the menu alive until the action has run.
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    auto action = items_[index].action;
    // Hidden before the action runs, so the action can show the menu again.
    hide();
    if (action) action();
}

// Touches on the bar's buttons go to the buttons; any other touch on the covering view dismisses
// the menu.
void PopupMenu::touchesBegan(const TouchSet&, const TouchEvent&) { hide(); }

}  // namespace platform::ui
