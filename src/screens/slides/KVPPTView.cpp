/*
 * Builds the slide-show screen's view tree and lays it out. make creates every subview once,
 * connects the back, previous and next buttons and a tap on the slide to the owning controller,
 * and keeps each view in the field its accessor returns. layoutSubviews then places them from one
 * Metrics set chosen by device type. The bar runs across the top. The thumbnail container runs
 * along the bottom on a tablet and down the left edge on a phone. The detail area fills the rest
 * and holds the slide between the two page buttons.
 */
#include "screens/slides/KVPPTView.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Gestures.h"
#include "screens/KVArtwork.h"
#include "screens/KVControlActions.h"
#include "screens/KVTitleBar.h"
#include "screens/slides/KVPPTViewController.h"

using namespace platform::ui;

namespace {

struct Metrics {
    double barHeight;
    double backWidth;
    double titleFontSize;
    double infoWidth;    // the page number and the play clock at the bar's right
    double pageButton;   // side of the square previous and next buttons
    double sideMargin;   // around the page buttons
    double thumbnails;   // the list's height (tablet: a strip at the bottom) or width (phone: a column)
    double menuMargin;   // room at the right edge for the control menu's dot
};

Metrics metrics() {
    // Tablet values, then phone values, in field order. menuMargin is 0 on both.
    if (Application::shared().isTablet()) return {64, 120, 20, 180, 56, 20, 200, 0};
    return {48, 90, 17, 120, 40, 8, 140, 0};
}

std::shared_ptr<Button> makePageButton(const char* image, const char* pressedImage) {
    // The second image is used while the button is highlighted.
    auto button = std::make_shared<Button>();
    button->setBackgroundImage(Image::named(image));
    button->setBackgroundImage(Image::named(pressedImage), kControlStateHighlighted);
    return button;
}

std::shared_ptr<Label> makeInfoLabel(double fontSize) {
    auto label = std::make_shared<Label>();
    label->setFont(Font::system(fontSize));
    label->setTextColor(KVArtwork::muted());
    // Right alignment makes the text of both info labels end at the same right margin inside the
    // bar.
    label->setTextAlignment(TextAlignment::Right);
    label->setNumberOfLines(1);
    return label;
}

}  // namespace

std::shared_ptr<KVPPTView> KVPPTView::make(KVPPTViewController& owner) {
    const Metrics m = metrics();
    auto root = std::make_shared<KVPPTView>(Application::shared().screenBounds());
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);

    root->bar_ = std::make_shared<View>();
    root->addSubview(root->bar_);
    root->back_ = KVTitleBar::makeTextButton();
    KVControlActions::connect(*root->back_, owner, &KVPPTViewController::onCancelButtonClicked);
    root->bar_->addSubview(root->back_);

    // The presentation's file name: one line, cut at its end.
    root->title_ = KVTitleBar::makeTitle(m.titleFontSize);
    root->bar_->addSubview(root->title_);
    const double infoFont = Application::shared().isTablet() ? 17 : 14;
    root->pageNumber_ = makeInfoLabel(infoFont);
    root->pageNumber_->setTextColor(KVArtwork::text());
    root->bar_->addSubview(root->pageNumber_);
    root->playTime_ = makeInfoLabel(infoFont);
    root->bar_->addSubview(root->playTime_);

    root->thumbnails_ = std::make_shared<View>();
    // Clipping keeps the table, which is rotated on a tablet, from drawing outside its container.
    root->thumbnails_->setClipsToBounds(true);
    root->addSubview(root->thumbnails_);
    root->table_ = std::make_shared<TableView>();
    root->table_->setBackgroundColor(Color::clear());
    root->thumbnails_->addSubview(root->table_);

    root->detail_ = std::make_shared<View>();
    root->addSubview(root->detail_);
    root->slide_ = std::make_shared<KVPPTImageSwitcher>();
    root->slide_->setUserInteractionEnabled(true);
    // The tap handler holds the controller weakly. The controller owns this view, so a strong
    // capture would keep both alive.
    std::weak_ptr<ViewController> weak = owner.shared_from_this();
    root->slide_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer& tap) {
        // Only a fully recognised tap advances the show.
        if (tap.state() != kGestureRecognized) return;
        if (auto screen = std::static_pointer_cast<KVPPTViewController>(weak.lock())) screen->detailImageViewDidTapped();
    }));
    root->detail_->addSubview(root->slide_);
    root->prev_ = makePageButton("ppt_prev_page.png", "ppt_prev_page_pressed.png");
    KVControlActions::connect(*root->prev_, owner, &KVPPTViewController::onPrevButtonClicked);
    root->detail_->addSubview(root->prev_);
    root->next_ = makePageButton("ppt_next_page.png", "ppt_next_page_pressed.png");
    KVControlActions::connect(*root->next_, owner, &KVPPTViewController::onNextButtonClicked);
    root->detail_->addSubview(root->next_);
    return root;
}

void KVPPTView::layoutSubviews() {
    const Metrics m = metrics();
    const bool tablet = Application::shared().isTablet();
    const double w = bounds().width();
    const double h = bounds().height();

    bar_->setFrame({0, 0, w, m.barHeight});
    // Buttons are at most 36 tall and keep at least 4 points above and below. Bars of 48 and 64
    // both give 36.
    const double buttonHeight = std::min(36.0, m.barHeight - 8);
    back_->setFrame({12, (m.barHeight - buttonHeight) / 2, m.backWidth, buttonHeight});
    // The title gets the same inset on both sides, so it stays centred. The inset is the wider of
    // the back button and the info block, plus 12 on each side. On a phone that is 12 + 120 + 12 =
    // 144, which leaves 87 points of a 375-wide bar.
    const double sideInset = 12 + std::max(m.backWidth, m.infoWidth) + 12;
    title_->setFrame({sideInset, 0, std::max(0.0, w - 2 * sideInset), m.barHeight});
    // Page number above the play clock, at the bar's right.
    const double infoX = w - 12 - m.infoWidth;
    // The page number takes 10% to 55% of the bar's height and the clock 50% to 90%, so the two
    // overlap slightly.
    pageNumber_->setFrame({infoX, m.barHeight * 0.1, m.infoWidth, m.barHeight * 0.45});
    playTime_->setFrame({infoX, m.barHeight * 0.5, m.infoWidth, m.barHeight * 0.4});

    Rect detail;
    if (tablet) {
        // On a tablet only the container is placed here. The table inside it is sized and turned
        // by KVPPTThumbnailStrip::layInContainer.
        thumbnails_->setFrame({0, h - m.thumbnails, w, m.thumbnails});
        detail = {0, m.barHeight, w, std::max(0.0, h - m.barHeight - m.thumbnails)};
    } else {
        thumbnails_->setFrame({0, m.barHeight, m.thumbnails, std::max(0.0, h - m.barHeight)});
        // On a phone the table simply fills the left column.
        table_->setFrame(thumbnails_->bounds());
        // std::max keeps widths and heights non-negative when the view is smaller than the bar or
        // the list.
        detail = {m.thumbnails, m.barHeight, std::max(0.0, w - m.thumbnails), std::max(0.0, h - m.barHeight)};
    }
    detail_->setFrame(detail);

    const double dw = detail.width();
    const double dh = detail.height();
    const double side = m.sideMargin + m.pageButton + m.sideMargin;
    // Both buttons are centred vertically in the detail area, sideMargin in from its left and
    // right edges.
    prev_->setFrame({m.sideMargin, (dh - m.pageButton) / 2, m.pageButton, m.pageButton});
    next_->setFrame({dw - m.sideMargin - m.pageButton, (dh - m.pageButton) / 2, m.pageButton, m.pageButton});
    // The slide view's first frame fits a 4:3 slide between the buttons; the image side then sets its
    // height from the slide's own proportions and returns it to this frame on a reset.
    if (!slidePlaced_ && dw > 2 * side && dh > 0) {
        const double room = dw - 2 * side;
        const double inset = m.sideMargin;
        const double slideHeight = std::max(0.0, dh - 2 * inset);
        const double slideWidth = std::min(room, slideHeight * 4.0 / 3.0);
        slide_->setFrame({side + (room - slideWidth) / 2, inset, slideWidth, slideWidth * 3.0 / 4.0});
        slidePlaced_ = true;
    }
}
