/*
 * Builds one row of the display list: an icon at the left, a bold name above a smaller address,
 * and a lock image at the right edge, all placed by hand in layoutSubviews from the content view's
 * bounds. The cell keeps only weak handles, so the content view owns the subviews. Highlighting
 * tints the content view at once. Unhighlighting schedules a clear after kUnhighlightDelay, and
 * each later highlight change cancels a clear that is still pending.
 */
#include "screens/connect/KVNodeListCell.h"

#include "platform/ui/UIClock.h"
#include "screens/KVArtwork.h"

using namespace platform::ui;

KVNodeListCell::KVNodeListCell() : TableViewCell(kReuseIdentifier) {
    setBackgroundColor(KVArtwork::pattern("nodeCellBg.png", KVArtwork::surface()));
    const auto& content = contentView();

    auto icon = std::make_shared<ImageView>(Image::named("pcNode"));
    icon->setContentMode(ContentMode::AspectFit);
    content->addSubview(icon);
    icon_ = icon;

    auto name = std::make_shared<Label>();
    name->setFont(Font::boldSystem(20));
    name->setTextColor(KVArtwork::text());
    content->addSubview(name);
    nameLabel_ = name;

    auto address = std::make_shared<Label>();
    address->setFont(Font::system(15));
    address->setTextColor(KVArtwork::muted());
    content->addSubview(address);
    ipLabel_ = address;

    auto lock = std::make_shared<ImageView>(Image::named("nodeLock.png"));
    lock->setContentMode(ContentMode::AspectFit);
    content->addSubview(lock);
    encryptedImageView_ = lock;
}

void KVNodeListCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView()->bounds();
    const double h = b.size.height;
    // The lock's 24-point width plus a 20-point margin on each side, 64 in all, is kept free to
    // the right of the text.
    const double lockRoom = 24 + 2 * 20;
    if (auto v = icon()) v->setFrame({20, (h - 48) / 2, 48, 48});
    // The 20-point margin, the 48-point icon and a 16-point gap put the text at x = 84.
    const double textX = 20 + 48 + 16;
    // On a 320-wide cell the text is 320 − 84 − 64 = 172 wide. On a very narrow cell it is clamped
    // to zero.
    const double textWidth = std::max(0.0, b.size.width - textX - lockRoom);
    // With the 72-point row the name spans y 8 to 36 and the address spans 38 to 60, 2 points
    // apart around the middle.
    if (auto v = nameLabel()) v->setFrame({textX, h / 2 - 28, textWidth, 28});
    if (auto v = ipLabel()) v->setFrame({textX, h / 2 + 2, textWidth, 22});
    if (auto v = encryptedImageView()) v->setFrame({b.size.width - 20 - 24, (h - 24) / 2, 24, 24});
}

void KVNodeListCell::setHighlighted(bool highlighted, bool animated) {
    TableViewCell::setHighlighted(highlighted, animated);
    // An earlier pending clear is cancelled first, so a quick release and press is not wiped by an
    // old timer. Zero marks that no clear is pending.
    UIClock::cancel(unhighlight_);
    unhighlight_ = 0;
    if (highlighted) {
        contentView()->setBackgroundColor(Color(0, 150 / 255.0, 1.0, 0.8));
        return;
    }
    // The timer holds only a weak pointer, so it does not keep a dropped cell alive; if the cell
    // is gone the clear is skipped.
    std::weak_ptr<View> weak = weak_from_this();
    unhighlight_ = UIClock::schedule(kUnhighlightDelay, [weak] {
        if (auto self = std::static_pointer_cast<KVNodeListCell>(weak.lock())) {
            self->unhighlight_ = 0;
            self->contentView()->setBackgroundColor(Color::clear());
        }
    });
}

void KVNodeListCell::prepareForReuse() {
    TableViewCell::prepareForReuse();
    // A reused cell gets the default picture back, whatever image it was given before.
    if (auto v = icon()) v->setImage(Image::named("pcNode"));
}
