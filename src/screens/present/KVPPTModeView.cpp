/*
 * Builds the presentation mode chooser's view tree and lays it out. make creates the bar, back
 * button, title, table, play area, play button and caption, stores each in the controller's weak
 * outlets and wires the two buttons to controller actions. layoutSubviews gets the views back
 * through the controller's outlet getters rather than holding them, so it does nothing once the
 * controller is gone and skips any outlet that has expired. Every size comes from one of two
 * Metrics sets, chosen by whether the device is a tablet, so that make and layout agree.
 */
#include "screens/present/KVPPTModeView.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "screens/KVArtwork.h"
#include "screens/KVControlActions.h"
#include "screens/KVTitleBar.h"
#include "screens/present/KVPPTModeViewController.h"

using namespace platform::ui;

namespace {

// Layout sizes, one set for tablets and one for other devices, picked afresh on every call rather
// than cached.
struct Metrics {
    double barHeight;
    double backWidth;
    double rowHeight;
    double listWidth;
    double playSide;
    double margin;
    double fontSize;
};

// The values are positional aggregate initialisers, so they must follow the field order of
// Metrics.
Metrics metrics() {
    if (Application::shared().isTablet()) return {64, 120, 136, 520, 120, 48, 20};
    return {48, 96, 80, 310, 80, 20, 16};
}

}  // namespace

// The controller's heightForRow calls this, so the table's row height and the three-row list
// height in layoutSubviews use the same number.
double KVPPTModeView::rowHeight() { return metrics().rowHeight; }

std::shared_ptr<KVPPTModeView> KVPPTModeView::make(KVPPTModeViewController& owner) {
    const Metrics m = metrics();
    // The root starts at the whole screen's bounds and then follows its superview through the
    // autoresizing mask; layoutSubviews recomputes everything from whatever bounds result.
    auto root = std::make_shared<KVPPTModeView>(Application::shared().screenBounds());
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    // Held weakly, so the view does not keep its controller alive; shared_from_this needs the
    // controller to be owned by a shared_ptr already when make runs.
    root->owner_ = std::static_pointer_cast<KVPPTModeViewController>(owner.shared_from_this());
    // The outlets are weak, so the controller's getters return null once these subviews are freed.
    auto& outlets = owner.outlets();

    auto bar = std::make_shared<View>();
    root->addSubview(bar);
    outlets.naviBarView = bar;

    auto back = KVTitleBar::makeTextButton();
    KVControlActions::connect(*back, owner, &KVPPTModeViewController::backButtonDidClicked);
    bar->addSubview(back);
    outlets.backButton = back;

    auto title = KVTitleBar::makeTitle(m.fontSize);
    bar->addSubview(title);
    outlets.titleLabel = title;

    auto table = std::make_shared<TableView>();
    table->setBackgroundColor(Color::clear());
    table->setRowHeight(m.rowHeight);
    root->addSubview(table);
    outlets.pptModeTableview = table;

    auto playback = std::make_shared<View>();
    root->addSubview(playback);
    outlets.playbackView = playback;

    auto play = std::make_shared<Button>();
    // As backgrounds, so that the picture takes the button's size on any device.
    play->setBackgroundImage(Image::named("ppt_mode_play.png"));
    play->setBackgroundImage(Image::named("ppt_mode_play_pressed.png"), kControlStateHighlighted);
    KVControlActions::connect(*play, owner, &KVPPTModeViewController::playbackButtonDidClicked);
    playback->addSubview(play);
    outlets.playbackButton = play;

    auto caption = std::make_shared<Label>();
    // The caption is two smaller than the title's font size and, on its single line, shrinks to
    // 60% of that at most to fit the play area's width.
    caption->setFont(Font::system(m.fontSize - 2));
    caption->setTextColor(KVArtwork::text());
    caption->setTextAlignment(TextAlignment::Center);
    caption->setNumberOfLines(1);
    caption->setAdjustsFontSizeToFitWidth(true);
    caption->setMinimumScaleFactor(0.6);
    playback->addSubview(caption);
    outlets.playbackLabel = caption;
    return root;
}

// Each call reads the metrics and bounds again, so a resize is handled by the next pass; without
// the controller there are no outlets to place.
void KVPPTModeView::layoutSubviews() {
    auto owner = owner_.lock();
    if (!owner) return;
    const Metrics m = metrics();
    const double w = bounds().width();
    const double h = bounds().height();

    if (auto bar = owner->naviBarView()) bar->setFrame({0, 0, w, m.barHeight});
    // Back button height is 36, capped at the bar height minus 8: tablet min(36, 56) = 36 and
    // phone min(36, 40) = 36. It is centred vertically in the bar.
    const double buttonHeight = std::min(36.0, m.barHeight - 8);
    if (auto back = owner->backButton()) back->setFrame({12, (m.barHeight - buttonHeight) / 2, m.backWidth, buttonHeight});
    // The title is inset by the back button's width plus 12 on each side of it, on both edges, so
    // it stays centred: phone 12 + 96 + 12 = 120, leaving w − 240, clamped at 0.
    const double titleInset = 12 + m.backWidth + 12;
    if (auto title = owner->titleLabel()) title->setFrame({titleInset, 0, std::max(0.0, w - 2 * titleInset), m.barHeight});

    // The list and the play area share the room below the bar, both centred on it vertically.
    const double roomTop = m.barHeight;
    const double roomHeight = std::max(0.0, h - roomTop);
    // The list shows at most three rows and shrinks to the room when the room is shorter.
    const double listHeight = std::min(roomHeight, 3 * m.rowHeight);
    // The play area is the button plus a margin on each side: phone 80 + 2 × 20 = 120.
    const double playWidth = m.playSide + 2 * m.margin;
    // The list keeps its metric width unless the screen cannot also fit the play area and both
    // margins. Phone with w = 568: 568 − 40 − 120 = 408, so the width stays 310.
    const double listWidth = std::min(m.listWidth, std::max(0.0, w - 2 * m.margin - playWidth));
    const double contentWidth = listWidth + playWidth;
    // List and play area are centred as a pair, but the pair never starts less than one margin
    // from the left edge. Phone: (568 − 430) / 2 = 69.
    const double left = std::max(m.margin, (w - contentWidth) / 2);
    if (auto table = owner->pptModeTableview())
        table->setFrame({left, roomTop + (roomHeight - listHeight) / 2, listWidth, listHeight});

    const double captionHeight = m.fontSize + 12;
    // Play area height is the button side, an 8 gap and a caption line of font size plus 12.
    // Phone: 80 + 8 + 28 = 116.
    const double playHeight = m.playSide + 8 + captionHeight;
    if (auto playback = owner->playbackView())
        playback->setFrame({left + listWidth, roomTop + (roomHeight - playHeight) / 2, playWidth, playHeight});
    // These two are children of the play area, so their frames are relative to it: the button sits
    // one margin in, and the caption spans the area's full width below the button.
    if (auto play = owner->playbackButton()) play->setFrame({m.margin, 0, m.playSide, m.playSide});
    if (auto caption = owner->playbackLabel()) caption->setFrame({0, m.playSide + 8, playWidth, captionHeight});
}
