/*
 * Builds a launcher tile whose background stretches around fixed 12-point corners, with a flat
 * surface colour when the artwork is absent, and lays out its picture and caption in fixed bands
 * of the tile's height. The constructor sets the artwork once. layoutSubviews recomputes the
 * picture's square and the caption's frame on every layout. setCaptionLabel swaps in a label that
 * takes the same frame as the title.
 */
#include "screens/navigation/KVLauncherTileButton.h"

#include <algorithm>

#include "screens/KVArtwork.h"

using platform::graphics::EdgeInsets;
using platform::graphics::Image;
using platform::graphics::Rect;

namespace {
constexpr double kCapInset = 12;
constexpr double kCaptionMargin = 8;
// Fractions of the tile's height: the picture's band and the caption's.
constexpr double kPictureTop = 0.12, kPictureHeight = 0.52, kCaptionTop = 0.70, kCaptionHeight = 0.22;

// Returns null when the named image is absent, so the constructor can test the normal background
// and fall back. The insets keep 12 points at each edge unscaled while the middle stretches.
platform::graphics::ImagePtr stretchable(const char* name) {
    auto image = Image::named(name);
    return image ? platform::graphics::makeImage(image->withCapInsets({kCapInset, kCapInset, kCapInset, kCapInset}))
                 : nullptr;
}
}  // namespace

KVLauncherTileButton::KVLauncherTileButton(const std::string& imageName) {
    // The pressed background is set only when the normal one exists.
    if (auto normal = stretchable(kBackgroundImage)) {
        setBackgroundImage(normal);
        setBackgroundImage(stretchable(kPressedBackgroundImage), platform::ui::kControlStateHighlighted);
    } else {
        setBackgroundColor(KVArtwork::surface());
    }
    setImage(Image::named(imageName));
    imageView()->setContentMode(platform::ui::ContentMode::AspectFit);
    titleLabel()->setTextAlignment(platform::ui::TextAlignment::Center);
    setTitleColor(KVArtwork::text());
}

void KVLauncherTileButton::setCaptionLabel(const std::shared_ptr<platform::ui::Label>& label) {
    // Detaches the previous caption first, so a replacement never leaves two labels on the tile.
    // Passing null just removes the old one.
    if (caption_) caption_->removeFromSuperview();
    caption_ = label;
    if (caption_) {
        caption_->setTextAlignment(platform::ui::TextAlignment::Center);
        addSubview(caption_);
    }
    setNeedsLayout();
}

// Example for a 112×124 tile: x 8, y 86.8, width 96, height 27.28. The width is clamped at 0 when
// the tile is narrower than 16 points.
Rect KVLauncherTileButton::captionFrame() const {
    const Rect b = bounds();
    return {kCaptionMargin, b.height() * kCaptionTop, std::max(0.0, b.width() - 2 * kCaptionMargin),
            b.height() * kCaptionHeight};
}

void KVLauncherTileButton::layoutSubviews() {
    Button::layoutSubviews();
    const Rect b = bounds();
    // The picture at its own size, smaller when the tile is.
    const auto picture = currentImage();
    // The picture's longer side; 0 without a picture, which makes the side 0 too.
    const double natural = picture ? std::max(picture->size().width, picture->size().height) : 0;
    // Example: a 200-point picture in a 112×124 tile gives min(200, 64.48, 96) = 64.48, placed at
    // x 23.76 and y 14.88.
    const double side = std::min({natural, b.height() * kPictureHeight, b.width() - 2 * kCaptionMargin});
    imageView()->setFrame({(b.width() - side) / 2, b.height() * kPictureTop + (b.height() * kPictureHeight - side) / 2,
                           side, side});
    // The title and a caption label get the same frame, so a tile shows one or the other in that
    // band.
    titleLabel()->setFrame(captionFrame());
    if (caption_) caption_->setFrame(captionFrame());
}
