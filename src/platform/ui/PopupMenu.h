#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"

namespace platform::ui {

struct MenuItem {
    std::string title;
    std::function<void()> action;
};

// A bar of titled items anchored at a rectangle of a view: above it, or below when there is no room
// above. A tap on an item hides the menu and runs the item's action; a tap anywhere else hides it.
class PopupMenu : public View {
public:
    static constexpr double kBarHeight = 36;

    // The app's one menu (there is one on screen at a time).
    static std::shared_ptr<PopupMenu> shared();
    PopupMenu();

    void setItems(std::vector<MenuItem> items);
    const std::vector<MenuItem>& items() const { return items_; }
    // Shows the menu over `view` pointing at `target` (in `view`'s coordinates).
    void showInView(const ViewPtr& view, const Rect& target);
    void hide();
    bool isVisible() const { return visible_; }
    // What a tap on the item does.
    void tapItem(size_t index);
    // The bar in the host view's coordinates.
    Rect barFrame() const { return bar_ ? bar_->frame() : Rect::zero(); }

    void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;

private:
    std::vector<MenuItem> items_;
    std::shared_ptr<View> bar_;
    bool visible_ = false;
};

}  // namespace platform::ui
