/*
 * Builds and lays out the shared remote-show screen: a title bar with a back button and title, a
 * central picture that can be tapped, and previous and next page buttons on either side of it. The
 * view keeps strong members for its subviews, so layoutSubviews needs no controller. The
 * controller is reached only through the button actions and a weak pointer in the tap handler.
 * setContentSpacing changes the gaps above and below the picture and asks for a new layout.
 */
#include "screens/present/KVRemoteShowView.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Gestures.h"
#include "screens/KVArtwork.h"
#include "screens/KVControlActions.h"
#include "screens/KVTitleBar.h"
#include "screens/present/KVRemoteShowViewController.h"

using namespace platform::ui;

namespace {

struct Metrics {
    double barHeight;
    double backWidth;
    double pageButton;  // side of the square previous and next buttons
    double sideMargin;  // between the screen's edge and a page button, and a page button and the picture
    double spacing;     // the picture's top and bottom spacing before the screen widens it
    double titleFontSize;
};

// These are tablet or phone values, positional in the field order of Metrics.
Metrics metrics() {
    if (Application::shared().isTablet()) return {64, 120, 64, 32, 20, 20};
    return {48, 96, 48, 16, 12, 17};
}

// The pictures are backgrounds, so that they take the button's size on any device.
std::shared_ptr<Button> makePageButton(const char* image, const char* pressedImage) {
    auto button = std::make_shared<Button>();
    button->setBackgroundImage(Image::named(image));
    button->setBackgroundImage(Image::named(pressedImage), kControlStateHighlighted);
    return button;
}

}  // namespace

std::shared_ptr<KVRemoteShowView> KVRemoteShowView::make(KVRemoteShowViewController& owner) {
    const Metrics m = metrics();
    const Rect screen = Application::shared().screenBounds();
    auto root = std::make_shared<KVRemoteShowView>(screen);
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    // Both gaps start at the metric spacing until setContentSpacing changes them.
    root->contentTop_ = m.spacing;
    root->contentBottom_ = m.spacing;

    root->bar_ = std::make_shared<View>();
    root->addSubview(root->bar_);

    root->back_ = KVTitleBar::makeTextButton();
    KVControlActions::connect(*root->back_, owner, &KVRemoteShowViewController::backButtonDidClicked);
    root->bar_->addSubview(root->back_);

    // The title is the display's file name once a document plays: one line, cut at its end.
    root->title_ = KVTitleBar::makeTitle(m.titleFontSize);
    root->bar_->addSubview(root->title_);

    // The view starts with the empty page picture; AspectFit keeps its proportions inside whatever
    // frame layout gives it.
    root->content_ = std::make_shared<ImageView>(Image::named("emptyDetailPage.png"));
    root->content_->setContentMode(ContentMode::AspectFit);
    root->content_->setUserInteractionEnabled(true);
    // The controller is captured weakly, so the gesture does not keep it alive; the handler acts
    // only on a recognised tap and only while the controller exists.
    std::weak_ptr<ViewController> weak = owner.shared_from_this();
    root->content_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer& tap) {
        if (tap.state() != kGestureRecognized) return;
        if (auto screen = std::static_pointer_cast<KVRemoteShowViewController>(weak.lock()))
            screen->contentImageViewDidTapped();
    }));
    root->addSubview(root->content_);

    root->prev_ = makePageButton("ppt_prev_page.png", "ppt_prev_page_pressed.png");
    KVControlActions::connect(*root->prev_, owner, &KVRemoteShowViewController::prevPageButtonDidClicked);
    root->addSubview(root->prev_);
    root->next_ = makePageButton("ppt_next_page.png", "ppt_next_page_pressed.png");
    KVControlActions::connect(*root->next_, owner, &KVRemoteShowViewController::nextPageButtonDidClicked);
    root->addSubview(root->next_);
    return root;
}

void KVRemoteShowView::setContentSpacing(double top, double bottom) {
    contentTop_ = top;
    contentBottom_ = bottom;
    // New gaps take effect on the next layout pass, not at once.
    setNeedsLayout();
}

void KVRemoteShowView::layoutSubviews() {
    const Metrics m = metrics();
    const double w = bounds().width();
    const double h = bounds().height();
    bar_->setFrame({0, 0, w, m.barHeight});
    // The bar is arranged as in the mode chooser: the back button is at most 36 high and centred,
    // and the title is inset by 12 + backWidth + 12 on both sides.
    const double buttonHeight = std::min(36.0, m.barHeight - 8);
    back_->setFrame({12, (m.barHeight - buttonHeight) / 2, m.backWidth, buttonHeight});
    const double titleInset = 12 + m.backWidth + 12;
    title_->setFrame({titleInset, 0, std::max(0.0, w - 2 * titleInset), m.barHeight});

    const double top = m.barHeight + contentTop_;
    // The picture's height is what remains below the bar and both gaps, clamped at 0. Phone with h
    // = 320: top 48 + 12 = 60, then 320 − 60 − 12 = 248.
    const double height = std::max(0.0, h - top - contentBottom_);
    // Each side reserves margin, button and margin: phone 16 + 48 + 16 = 80, so the picture is w −
    // 160 wide, clamped at 0.
    const double side = m.sideMargin + m.pageButton + m.sideMargin;
    content_->setFrame({side, top, std::max(0.0, w - 2 * side), height});
    // The page buttons are centred vertically on the picture. Phone: 60 + (248 − 48) / 2 = 160.
    const double buttonY = top + (height - m.pageButton) / 2;
    prev_->setFrame({m.sideMargin, buttonY, m.pageButton, m.pageButton});
    // next_ mirrors prev_, one margin in from the right edge.
    next_->setFrame({w - m.sideMargin - m.pageButton, buttonY, m.pageButton, m.pageButton});
}
