/*
 * Builds a thumbnail row: the slide image fitted into a box, a number badge pinned to the shown
 * picture's top-left corner, and an accent frame that is visible only while the row is selected.
 * setupViewAtIndex loads the picture and stores the height, and layoutSubviews then places every
 * subview from that height and the loaded image's size.
 */
#include "screens/slides/KVPPTThumbnailCell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/foundation/KVLog.h"
#include "screens/KVArtwork.h"
#include "screens/slides/KVPPTSlideImageLoader.h"

using namespace platform::ui;

namespace {
// Badge side, the thumbnail's side inset and the selection frame's thickness, in points.
constexpr double kBadgeSide = 26;
constexpr double kMargin = 6;
constexpr double kSelectionWidth = 3;
// No row is taller than this (points); a larger height asks for no larger a picture.
constexpr double kMaxThumbnailHeight = 256;
}  // namespace

KVPPTThumbnailCell::KVPPTThumbnailCell() : TableViewCell(kReuseIdentifier) {
    thumbnailImageView_ = std::make_shared<ImageView>();
    thumbnailImageView_->setContentMode(ContentMode::AspectFit);
    pageNumBg_ = std::make_shared<ImageView>(Image::named("ppt_pagenum_bg.png"));
    pageNumLabel_ = std::make_shared<Label>();
    pageNumLabel_->setFont(Font::boldSystem(13));
    pageNumLabel_->setTextColor(Color::white());
    pageNumLabel_->setTextAlignment(TextAlignment::Center);
    pageNumLabel_->setAdjustsFontSizeToFitWidth(true);
    pageNumLabel_->setMinimumScaleFactor(0.5);
    selectionFrame_ = std::make_shared<View>();
    selectionFrame_->setBackgroundColor(KVArtwork::accent());
    selectionFrame_->setHidden(true);
    // Added first, so it sits behind the thumbnail and only a 3-point border shows around the
    // picture.
    contentView()->addSubview(selectionFrame_);
    contentView()->addSubview(thumbnailImageView_);
    contentView()->addSubview(pageNumBg_);
    contentView()->addSubview(pageNumLabel_);
}

void KVPPTThumbnailCell::setupViewAtIndex(unsigned long index, const std::string& imagePath, double cellHeight) {
    setBackgroundColor(Color::clear());
    char number[32];
    // The index is printed as given; callers pass the 1-based slide number.
    std::snprintf(number, sizeof number, "%ld", static_cast<long>(index));
    pageNumLabel_->setText(number);
    imagePath_ = imagePath;
    height_ = cellHeight;
    ImagePtr image;
    if (!imagePath.empty()) {
        // Decoded at about the size shown (in pixels at 2×), never the whole large file.
        const int side = static_cast<int>(std::ceil(std::clamp(cellHeight, 1.0, kMaxThumbnailHeight) * 2));
        image = KVPPTSlideImageLoader::load(imagePath, 0, side, KVPPTSlideImageLoader::kMaxThumbnailPixels);
        if (!image) KVLog("Thumbnail cell image is nil");
    }
    // An empty path and a failed load both end with the placeholder.
    if (!image) image = Image::named("emptyThumbnailPage.png");
    thumbnailImageView_->setImage(std::move(image));
    setNeedsLayout();
}

void KVPPTThumbnailCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView()->bounds();
    // The thumbnail keeps the height it was given, centred across the row.
    const double h = height_ > 0 ? std::min(height_, b.size.height) : b.size.height;
    const Rect thumb{{kMargin, (b.size.height - h) / 2}, {std::max(0.0, b.size.width - 2 * kMargin), h}};
    thumbnailImageView_->setFrame(thumb);
    // The frame hugs the picture as shown (fitted inside the thumbnail's box).
    Rect shown = thumb;
    if (const auto& image = thumbnailImageView_->image(); image && image->width() > 0 && image->height() > 0) {
        // Example: a 200×100 box and a 400×100 image give fit 0.5, so a 200×50 picture placed 25
        // points below the box's top.
        const double fit = std::min(thumb.size.width / image->width(), thumb.size.height / image->height());
        const Size size{image->width() * fit, image->height() * fit};
        shown = {{thumb.origin.x + (thumb.size.width - size.width) / 2, thumb.origin.y + (thumb.size.height - size.height) / 2},
                 size};
    }
    selectionFrame_->setFrame({{shown.origin.x - kSelectionWidth, shown.origin.y - kSelectionWidth},
                               {shown.size.width + 2 * kSelectionWidth, shown.size.height + 2 * kSelectionWidth}});
    // The badge and its label share one frame at the shown picture's corner, not the box's.
    const Rect badge{{shown.origin.x, shown.origin.y}, {kBadgeSide, kBadgeSide}};
    pageNumBg_->setFrame(badge);
    pageNumLabel_->setFrame(badge);
}

void KVPPTThumbnailCell::setSelected(bool selected, bool animated) {
    TableViewCell::setSelected(selected, animated);
    selectionFrame_->setHidden(!selected);
}
