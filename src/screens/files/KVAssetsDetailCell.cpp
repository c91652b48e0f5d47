/*
 * Builds a photo-grid cell with three stacked subviews: the picture, a translucent veil above it
 * and a checkmark on top. The veil and checkmark stay hidden until setCheckmarHidden(false). The
 * content view owns the subviews and the cell keeps weak pointers, so each accessor may return
 * null and every use checks.
 */
#include "screens/files/KVAssetsDetailCell.h"

#include "screens/KVArtwork.h"

using namespace platform::ui;

namespace {
constexpr double kMarkSide = 28;
}  // namespace

KVAssetsDetailCell::KVAssetsDetailCell() : CollectionViewCell(kReuseIdentifier) {
    const auto& content = contentView();
    content->setClipsToBounds(true);

    auto picture = std::make_shared<ImageView>(Image::named("thumbnail_placeholder.png"));
    picture->setContentMode(ContentMode::AspectFill);
    picture->setClipsToBounds(true);
    content->addSubview(picture);
    thumbnail_ = picture;

    auto veil = std::make_shared<View>();
    veil->setBackgroundColor(KVArtwork::ink().withAlpha(0.45));
    // The veil ignores touches, so taps reach the cell beneath it.
    veil->setUserInteractionEnabled(false);
    veil->setHidden(true);
    content->addSubview(veil);
    translucentView_ = veil;

    auto mark = std::make_shared<ImageView>(Image::named("checkmark.png"));
    mark->setContentMode(ContentMode::AspectFit);
    mark->setHidden(true);
    content->addSubview(mark);
    checkmark_ = mark;
}

void KVAssetsDetailCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    const Rect b = contentView()->bounds();
    if (auto v = thumbnail()) v->setFrame(b);
    if (auto v = translucentView()) v->setFrame(b);
    // The checkmark sits 6 points in from the bottom-right corner: in a 100-point cell its frame
    // is 66, 66, 28, 28.
    if (auto v = checkmark()) v->setFrame({b.maxX() - kMarkSide - 6, b.maxY() - kMarkSide - 6, kMarkSide, kMarkSide});
}

void KVAssetsDetailCell::setupView(platform::graphics::ImagePtr image) {
    if (auto v = thumbnail()) v->setImage(image ? std::move(image) : Image::named("thumbnail_placeholder.png"));
}

void KVAssetsDetailCell::setCheckmarHidden(bool hidden) {
    if (auto v = checkmark()) v->setHidden(hidden);
    if (auto v = translucentView()) v->setHidden(hidden);
}

void KVAssetsDetailCell::setFileInfo(KVLocalFileInfoPtr info, std::shared_ptr<platform::foundation::Operation> ticket) {
    // The old operation is cancelled before it is replaced, so passing nullptr, as prepareForReuse
    // does, both clears the record and stops the wait.
    if (pictureTicket_) pictureTicket_->cancel();
    fileInfo_ = std::move(info);
    pictureTicket_ = std::move(ticket);
}

void KVAssetsDetailCell::prepareForReuse() {
    CollectionViewCell::prepareForReuse();
    setFileInfo(nullptr, nullptr);
    setupView(nullptr);
    setCheckmarHidden(true);
}
