/*
 * Builds a table row with one label in the constructor, owned by the content view and held here
 * weakly; setupView sets its text and layoutSubviews stretches it over the row's full height with
 * 20 points on each side, so a 320-wide row gives a 280-wide label, and widths under 40 give zero.
 */
#include "screens/connect/KVSettingItemCell.h"

#include "screens/KVArtwork.h"

using namespace platform::ui;

KVSettingItemCell::KVSettingItemCell() : TableViewCell(kReuseIdentifier) {
    auto label = std::make_shared<Label>();
    label->setFont(Font::system(18));
    label->setTextColor(KVArtwork::text());
    contentView()->addSubview(label);
    settingItemLabel_ = label;
}

void KVSettingItemCell::setupView(const std::string& text) {
    if (auto label = settingItemLabel()) label->setText(text);
}

void KVSettingItemCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView()->bounds();
    if (auto label = settingItemLabel()) label->setFrame({20, 0, std::max(0.0, b.size.width - 40), b.size.height});
}
