/*
 * Builds and lays out one row of the upload list. The constructor adds every subview to the
 * content view but keeps only weak references to them, so each accessor can return null and each
 * use checks it first. setupView fills the row from a KVSendFileInfo record and ends with
 * updateCellState, which maps the record's state to the text, the button and the progress.
 * setMarked shows or hides the veil and the checkmark together, and isMarked reads the checkmark
 * back. prepareForReuse clears the mark so a reused cell does not show another record's mark.
 */
#include "screens/files/KVUploadFileCell.h"

#include <cmath>

#include "screens/KVArtwork.h"
#include "util/KVTextFormat.h"

using namespace platform::ui;

namespace {
constexpr double kThumbSide = 64;
// The control of a row being deleted stays where it is, faded, and takes no tap.
constexpr double kUnavailableControlAlpha = 0.35;
constexpr double kButtonSide = 44;
constexpr double kMarkSide = 28;
}  // namespace

KVUploadFileCell::KVUploadFileCell() : TableViewCell(kReuseIdentifier) {
    const auto& content = contentView();

    auto thumb = std::make_shared<ImageView>(Image::named("thumbnail_placeholder.png"));
    thumb->setContentMode(ContentMode::AspectFill);
    thumb->setClipsToBounds(true);
    content->addSubview(thumb);
    thumbnail_ = thumb;

    auto name = std::make_shared<Label>();
    name->setFont(Font::boldSystem(18));
    name->setTextColor(KVArtwork::text());
    content->addSubview(name);
    fileNameLabel_ = name;

    auto tips = std::make_shared<Label>();
    tips->setFont(Font::system(15));
    tips->setTextColor(KVArtwork::muted());
    content->addSubview(tips);
    tipsLabel_ = tips;

    auto progress = std::make_shared<ProgressView>();
    progress->setProgressTintColor(KVArtwork::accent());
    progress->setTrackTintColor(KVArtwork::line());
    content->addSubview(progress);
    uploadProgressView_ = progress;

    auto control = std::make_shared<Button>();
    control->setImage(Image::named("start.png"));
    content->addSubview(control);
    controlButton_ = control;

    auto separator = std::make_shared<View>();
    separator->setBackgroundColor(KVArtwork::line());
    content->addSubview(separator);
    separator_ = separator;

    // The veil lets touches through to the row and its button.
    auto veil = std::make_shared<View>();
    veil->setBackgroundColor(KVArtwork::accent().withAlpha(0.22));
    veil->setUserInteractionEnabled(false);
    veil->setHidden(true);
    content->addSubview(veil);
    translucentView_ = veil;

    auto mark = std::make_shared<ImageView>(Image::named("checkmark.png"));
    mark->setContentMode(ContentMode::AspectFit);
    mark->setHidden(true);
    content->addSubview(mark);
    checkmarkImageView_ = mark;
}

void KVUploadFileCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView()->bounds();
    const double w = b.size.width, h = b.size.height;
    // This centres the thumbnail vertically: with kRowHeight 84, thumbY = (84 - 64) / 2 = 10.
    const double thumbY = (h - kThumbSide) / 2;
    if (auto v = thumbnail()) v->setFrame({20, thumbY, kThumbSide, kThumbSide});
    // The mark sits on the thumbnail's lower-right corner and sticks out 6 points past it. In an
    // 84-point row it spans x 62–90 and y 52–80, while the thumbnail ends at 84 on both axes.
    if (auto v = checkmarkImageView())
        v->setFrame({20 + kThumbSide - kMarkSide + 6, thumbY + kThumbSide - kMarkSide + 6, kMarkSide, kMarkSide});
    // The text column starts after a 20-point margin, the thumbnail and another 20 points: x =
    // 104.
    const double textX = 20 + kThumbSide + 20;
    // This leaves room for the button plus 20 points on each side of it. In a 375-point row the
    // text width is 375 - 104 - 44 - 40 = 187, and it is clamped to 0 on very narrow rows.
    const double textWidth = std::max(0.0, w - textX - kButtonSide - 40);
    // Name, state text and progress bar are stacked around the vertical middle. In an 84-point row
    // they fall at y 12–38, 40–60 and 66–70.
    if (auto v = fileNameLabel()) v->setFrame({textX, h / 2 - 30, textWidth, 26});
    if (auto v = tipsLabel()) v->setFrame({textX, h / 2 - 2, textWidth, 20});
    if (auto v = uploadProgressView()) v->setFrame({textX, h / 2 + 24, textWidth, 4});
    if (auto v = controlButton()) v->setFrame({w - 20 - kButtonSide, (h - kButtonSide) / 2, kButtonSide, kButtonSide});
    if (auto v = translucentView()) v->setFrame(b);
    // The separator has no accessor, so its weak reference is locked here directly. It starts at
    // the text column, not at the row's left edge.
    if (auto v = separator_.lock()) v->setFrame({textX, h - 1, std::max(0.0, w - textX), 1});
}

void KVUploadFileCell::setupView(const KVSendFileInfo& info) {
    // The state is set last because the transmitting branch sets the progress again from the same
    // record.
    showThumbnail(info);
    if (auto v = fileNameLabel()) v->setText(info.fileName());
    if (auto v = uploadProgressView()) v->setProgress(info.transmitProgress());
    setMarked(info.isSelected());
    updateCellState(info);
}

void KVUploadFileCell::showThumbnail(const KVSendFileInfo& info) {
    // Only a picture made already: making one reads or decodes, which the screen does off the main thread.
    if (auto v = thumbnail()) {
        auto image = info.thumbnailIfMade();
        // A record with no thumbnail yet gets the placeholder, so a reused cell never keeps the
        // previous record's picture.
        v->setImage(image ? image : Image::named("thumbnail_placeholder.png"));
    }
}

// The first line that matches applies:
//   being deleted     → "deleting"; button kept but faded and disabled (a file on its way out cannot be
//                       started again); progress unchanged
//   requesting (1), transmitting (2) → "sending N%" (the share cut to a whole percent), pause button, progress
//   finished (3)      → "sent", no button, progress
//   new, failed, timed out (0, 4, 5) → "paused", start button; progress unchanged
void KVUploadFileCell::updateCellState(const KVSendFileInfo& info) {
    auto tips = tipsLabel();
    auto control = controlButton();
    auto progress = uploadProgressView();
    const bool deleting = info.isDeleting();
    // Enabled state and alpha are reset for every state, so a reused cell that last showed a
    // deleting row comes back fully opaque and tappable.
    if (control) {
        control->setEnabled(!deleting);
        control->setAlpha(deleting ? kUnavailableControlAlpha : 1.0);
    }
    if (deleting) {
        if (tips) tips->setText(text("filetransmit_deleting_tips"));
        return;
    }
    switch (info.fileState()) {
        case KVFileStateRequesting:
        case KVFileStateTransmitting: {
            const double share = info.transmitProgress();
            // The percentage is truncated toward zero, so 0.457 shows as 45. A NaN or infinite
            // share shows as 0.
            const int64_t percent = std::isfinite(share) ? static_cast<int64_t>(share * 100) : 0;
            if (tips) tips->setText(KVFormatText(text("filetransmit_transmitting_tips"), {percent}));
            if (control) {
                control->setHidden(false);
                control->setImage(Image::named("pause.png"));
            }
            if (progress) progress->setProgress(share);
            break;
        }
        case KVFileStateFinished:
            if (tips) tips->setText(text("filetransmit_finish_tips"));
            // Only the finished state hides the button; the other branches unhide it, so a reused
            // cell gets it back.
            if (control) control->setHidden(true);
            if (progress) progress->setProgress(info.transmitProgress());
            break;
        default:
            if (tips) tips->setText(text("filetransmit_pause_tips"));
            if (control) {
                control->setHidden(false);
                control->setImage(Image::named("start.png"));
            }
            break;
    }
}

void KVUploadFileCell::setMarked(bool marked) {
    if (auto v = translucentView()) v->setHidden(!marked);
    if (auto v = checkmarkImageView()) v->setHidden(!marked);
}

bool KVUploadFileCell::isMarked() const {
    auto v = checkmarkImageView();
    // A missing checkmark view counts as unmarked.
    return v && !v->isHidden();
}

void KVUploadFileCell::setHighlighted(bool highlighted, bool animated) {
    TableViewCell::setHighlighted(highlighted, animated);
    // The row's own highlight is applied to the content view, on top of the base class's
    // highlight.
    highlight_.set(*contentView(), highlighted);
}

void KVUploadFileCell::prepareForReuse() {
    TableViewCell::prepareForReuse();
    // The cell comes back unmarked; setupView sets the mark again from the record when the row is
    // filled.
    setMarked(false);
}
