/*
 * Paints a row's content background: the selected-row pattern while highlighted, otherwise what
 * the bound item's toggle state says, so an ended highlight brings back an on toggle's pattern.
 */
#include "menu/KVControlMenuCell.h"

#include "menu/KVControlMenuLayouts.h"

using platform::graphics::Color;
using platform::graphics::Image;

namespace {
Color selectedBackground() { return Color::pattern(Image::named(KVControlMenuLayouts::kSelectedRowBackgroundImage)); }
}  // namespace

void KVControlMenuCell::showItemSelection() {
    // The item is held weakly; once it is gone, the row shows clear.
    auto shown = item();
    contentView()->setBackgroundColor(shown && shown->isSelected() ? selectedBackground() : Color::clear());
}

void KVControlMenuCell::setHighlighted(bool highlighted, bool animated) {
    TableViewCell::setHighlighted(highlighted, animated);
    if (highlighted) {
        contentView()->setBackgroundColor(selectedBackground());
    } else {
        showItemSelection();
    }
}
