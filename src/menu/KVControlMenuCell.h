#pragma once

#include <memory>

#include "menu/KVControlMenuItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

// A row of the control menu (layout "ControlMenuCell"): the item's icon and title. Its content shows
// the selected-row pattern while highlighted or while its item is a toggle that is on.
class KVControlMenuCell : public platform::ui::TableViewCell {
public:
    using TableViewCell::TableViewCell;

    std::shared_ptr<platform::ui::ImageView> iconImageView() const { return iconImageView_.lock(); }
    void setIconImageView(std::weak_ptr<platform::ui::ImageView> view) { iconImageView_ = std::move(view); }
    std::shared_ptr<platform::ui::Label> titlaLabel() const { return titlaLabel_.lock(); }
    void setTitlaLabel(std::weak_ptr<platform::ui::Label> label) { titlaLabel_ = std::move(label); }
    std::shared_ptr<KVControlMenuItem> item() const { return item_.lock(); }
    void setItem(std::weak_ptr<KVControlMenuItem> item) { item_ = std::move(item); }

    // The content background as the item's selection says (the pattern when selected, else clear).
    void showItemSelection();
    void setHighlighted(bool highlighted, bool animated) override;

private:
    std::weak_ptr<platform::ui::ImageView> iconImageView_;
    std::weak_ptr<platform::ui::Label> titlaLabel_;
    std::weak_ptr<KVControlMenuItem> item_;
};
