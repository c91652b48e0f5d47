/*
 * Builds a table row whose picture is a subview of the content view and whose title label is a
 * subview of the picture, so the title moves with the picture. The two set-with-image calls store
 * the picture, the left offset and the selected look, then request a layout. layoutSubviews turns
 * that state into frames: the picture is sized from its proportions and capped to the row's width,
 * and the label's font, color and frame depend on whether the device is a tablet.
 */
#include "screens/present/KVPPTModeCell.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "screens/KVArtwork.h"

using namespace platform::ui;

KVPPTModeCell::KVPPTModeCell() : TableViewCell(kReuseIdentifier) {
    auto picture = std::make_shared<ImageView>();
    picture->setContentMode(ContentMode::AspectFit);
    contentView()->addSubview(picture);
    contentImageView_ = picture;

    // On the picture, right of its sign, so that it slides with it.
    auto title = std::make_shared<Label>();
    title->setTextColor(KVArtwork::text());
    title->setNumberOfLines(1);
    title->setAdjustsFontSizeToFitWidth(true);
    title->setMinimumScaleFactor(0.6);
    picture->addSubview(title);
    titleLabel_ = title;
}

void KVPPTModeCell::setSelectedWithImage(platform::graphics::ImagePtr image) {
    if (auto picture = contentImageView()) picture->setImage(std::move(image));
    // Only the offset and the look change here; the frames follow on the next layout pass.
    leading_ = Application::shared().isTablet() ? kSelectedLeadingTablet : kSelectedLeadingPhone;
    selectedLook_ = true;
    setNeedsLayout();
}

void KVPPTModeCell::setDeselectedWithImage(platform::graphics::ImagePtr image) {
    if (auto picture = contentImageView()) picture->setImage(std::move(image));
    leading_ = 0;
    selectedLook_ = false;
    setNeedsLayout();
}

void KVPPTModeCell::setTitle(const std::string& title) {
    if (auto label = titleLabel()) label->setText(title);
}

void KVPPTModeCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    auto picture = contentImageView();
    if (!picture) return;
    const Rect b = contentView()->bounds();
    // The picture's drawn size: its own proportions within the row, less a gap below.
    const double gap = std::round(b.height() * 0.12);
    double height = std::max(0.0, b.height() - gap);
    double width = height;
    // Without an image, or with an image of zero height, the picture is drawn square.
    if (const auto& image = picture->image(); image && image->size().height > 0) {
        width = height * image->size().width / image->size().height;
        const double room = std::max(0.0, b.width() - leading_);
        if (width > room) {
            height = height * room / width;
            width = room;
        }
    }
    picture->setFrame({b.minX() + leading_, b.minY() + gap / 2, width, height});
    // The name sits right of the mode's square sign, which fills the picture's height.
    if (auto label = titleLabel()) {
        const bool tablet = Application::shared().isTablet();
        label->setFont(Font::boldSystem(tablet ? 22 : 15));
        label->setTextColor(selectedLook_ ? KVArtwork::text() : KVArtwork::muted());
        // The label's frame is in the picture's coordinates. It starts one picture-height in, past
        // the square sign, plus 8 on a tablet or 4 on a phone. For a 176×44 phone picture this
        // gives x 48 and width 120, and the width never drops below zero.
        const double x = height + (tablet ? 8 : 4);
        label->setFrame({x, 0, std::max(0.0, width - x - (tablet ? 16 : 8)), height});
    }
}
