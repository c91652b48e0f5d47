/*
 * Builds a group-list row in code: a poster, a bold name label, a count label, a disclosure arrow
 * and a bottom separator. They are kept through weak pointers, placed by layoutSubviews and filled
 * by setupView from a KVLocalGroupInfo.
 */
#include "screens/files/KVAssetsGroupCell.h"

#include "screens/KVArtwork.h"

using namespace platform::ui;

namespace {
constexpr double kPosterSide = 72;
}  // namespace

KVAssetsGroupCell::KVAssetsGroupCell() : TableViewCell(kReuseIdentifier) {
    const auto& content = contentView();

    auto poster = std::make_shared<ImageView>(Image::named("thumbnail_placeholder.png"));
    poster->setContentMode(ContentMode::AspectFill);
    poster->setClipsToBounds(true);
    content->addSubview(poster);
    thumbnail_ = poster;

    auto name = std::make_shared<Label>();
    name->setFont(Font::boldSystem(20));
    name->setTextColor(KVArtwork::text());
    content->addSubview(name);
    fileName_ = name;

    auto count = std::make_shared<Label>();
    count->setFont(Font::system(16));
    count->setTextColor(KVArtwork::muted());
    content->addSubview(count);
    fileCreationDate_ = count;

    auto disclosure = std::make_shared<ImageView>(Image::named("disclosure.png"));
    disclosure->setContentMode(ContentMode::Center);
    content->addSubview(disclosure);
    disclosure_ = disclosure;

    auto separator = std::make_shared<View>();
    separator->setBackgroundColor(KVArtwork::line());
    content->addSubview(separator);
    separator_ = separator;
}

void KVAssetsGroupCell::setupView(const KVLocalGroupInfo& group) {
    if (auto v = thumbnail()) v->setImage(group.posterImage ? group.posterImage : Image::named("thumbnail_placeholder.png"));
    if (auto v = fileName()) v->setText(group.groupName);
    // The label held in fileCreationDate_ shows the group's item count as plain digits.
    if (auto v = fileCreationDate()) v->setText(std::to_string(group.numberOfFileInfos()));
}

void KVAssetsGroupCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView()->bounds();
    const double w = b.size.width, h = b.size.height;
    if (auto v = thumbnail()) v->setFrame({24, (h - kPosterSide) / 2, kPosterSide, kPosterSide});
    // Text starts at x 116, after the 24-point inset, the 72-point poster and a 20-point gap. It
    // stops 64 points short of the right edge, clamped at 0, so a 768-point row leaves 588.
    const double textX = 24 + kPosterSide + 20;
    const double textWidth = std::max(0.0, w - textX - 64);
    // Name and count sit either side of the middle: in a 96-point row the name spans y 20 to 48
    // and the count 52 to 74.
    if (auto v = fileName()) v->setFrame({textX, h / 2 - 28, textWidth, 28});
    if (auto v = fileCreationDate()) v->setFrame({textX, h / 2 + 4, textWidth, 22});
    if (auto v = disclosure_.lock()) v->setFrame({w - 24 - 16, (h - 24) / 2, 16, 24});
    // The separator starts under the text, not the poster, and runs to the right edge.
    if (auto v = separator_.lock()) v->setFrame({textX, h - 1, std::max(0.0, w - textX), 1});
}

void KVAssetsGroupCell::setHighlighted(bool highlighted, bool animated) {
    TableViewCell::setHighlighted(highlighted, animated);
    highlight_.set(*contentView(), highlighted);
}
