/*
 * Runs the presentation mode chooser. viewDidLoad styles the screen, fills three mode items and
 * makes the controller the table's data source and delegate. The items' selected flags and
 * selectedIndex_ are kept in step: touching a row moves both and reloads the table, and cellForRow
 * draws each row from its item's flag. The play button picks one of three navigation calls by
 * selectedIndex_, and the back button returns to the main launcher. Page-view analytics bracket
 * each appearance.
 */
#include "screens/present/KVPPTModeViewController.h"

#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/KVLog.h"
#include "screens/KVArtwork.h"
#include "screens/navigation/KVNavigationController.h"
#include "screens/present/KVPPTModeCell.h"
#include "screens/present/KVPPTModeView.h"

using platform::graphics::Color;
using platform::graphics::Image;
using platform::ui::IndexPath;
using platform::ui::TableView;
using platform::ui::TableViewCell;

namespace {
// The same name begins and ends page-view logging, so the two calls pair up.
constexpr const char* kPageName = "KVPPTModeViewController";
}  // namespace

// The environment is resolved once here, and every localisation and analytics call goes through
// env_.
KVPPTModeViewController::KVPPTModeViewController(KVScreenEnvironment environment) : env_(environment.resolved()) {}

// Returns null, and logs, when the screen is not inside a KVNavigationController; both button
// handlers then return without navigating.
KVNavigationController* KVPPTModeViewController::kvNavigationController() const {
    auto* nav = dynamic_cast<KVNavigationController*>(navigationController());
    if (!nav) KVLog("presentation modes: not in the app's navigation stack");
    return nav;
}

// ---------------------------------------------------------------------------------------------------------
// Screen life

void KVPPTModeViewController::loadView() { setView(KVPPTModeView::make(*this)); }

// The base class runs first. The bar, background and texts are set on views that loadView built
// through KVPPTModeView::make, and each outlet is checked because it may have expired.
void KVPPTModeViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    if (auto bar = naviBarView()) bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    view()->setBackgroundColor(KVArtwork::pattern("bg.png", KVArtwork::background()));
    if (auto label = titleLabel()) label->setText(env_.localized("kv_mainlauncher_slide_show"));
    if (auto button = backButton()) button->setTitle(env_.localized("kv_common_back"));
    if (auto label = playbackLabel()) label->setText(env_.localized("kv_control_menu_startshow"));

    // The item order must match the Mode values (0 kModePowerPoint, 1 kModeQuillet, 2 kModeWPS),
    // because the row index becomes selectedIndex_ and playbackButtonDidClicked switches on it.
    pptModeItemArray_ = {
        std::make_shared<KVPPTModeItem>("ppt_mode_powerpoint_selected.png", "ppt_mode_powerpoint_deselected.png",
                                        env_.localized("kv_pptmode_powerpoint")),
        std::make_shared<KVPPTModeItem>("ppt_mode_quillet_selected.png", "ppt_mode_quillet_deselected.png",
                                        env_.localized("kv_pptmode_quillet")),
        std::make_shared<KVPPTModeItem>("ppt_mode_wps_selected.png", "ppt_mode_wps_deselected.png",
                                        env_.localized("kv_pptmode_wps")),
    };
    // The first mode starts chosen, and its flag and the index are set together to keep them
    // consistent.
    pptModeItemArray_[kModePowerPoint]->setSelected(true);
    selectedIndex_ = kModePowerPoint;

    if (auto table = pptModeTableview()) {
        // The table takes the controller as a shared_ptr, which shared_from_this can give only if
        // one already owns it.
        auto self = std::static_pointer_cast<KVPPTModeViewController>(shared_from_this());
        table->setDataSource(self);
        table->setDelegate(self);
        table->reloadData();
    }
}

void KVPPTModeViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("courseware_ppt_mode_enter_page");
}

void KVPPTModeViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    env_.analytics->endLogPageView(kPageName);
}

// ---------------------------------------------------------------------------------------------------------
// Table

long KVPPTModeViewController::numberOfRows(TableView&, long) { return static_cast<long>(pptModeItemArray_.size()); }

// A queued cell is reused only if it is a KVPPTModeCell; otherwise a new one is made. A row
// outside the items gets the bare cell instead of reading past the vector.
std::shared_ptr<TableViewCell> KVPPTModeViewController::cellForRow(TableView& table, const IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<KVPPTModeCell>(table.dequeueReusableCell(KVPPTModeCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<KVPPTModeCell>();
    if (indexPath.row < 0 || indexPath.row >= static_cast<long>(pptModeItemArray_.size())) return cell;
    const auto& item = pptModeItemArray_[static_cast<size_t>(indexPath.row)];
    // Chosen and unchosen rows differ in which picture name and which cell setter are used; the
    // title is set in both cases.
    if (item->isSelected()) {
        cell->setSelectedWithImage(Image::named(item->selectedImageName()));
    } else {
        cell->setDeselectedWithImage(Image::named(item->deselectedImageName()));
    }
    cell->setTitle(item->title());
    return cell;
}

// This is the same height the view uses to size its three-row list.
double KVPPTModeViewController::heightForRow(TableView&, const IndexPath&) { return KVPPTModeView::rowHeight(); }

// Cells are cleared so that they do not cover the screen's background pattern, which shows through
// the clear table.
void KVPPTModeViewController::willDisplayCell(TableView&, TableViewCell& cell, const IndexPath&) {
    cell.setBackgroundColor(Color::clear());
}

void KVPPTModeViewController::didHighlightRow(TableView& table, const IndexPath& indexPath) {
    // The choice follows the finger as soon as it touches a row, not when it lifts.
    if (indexPath.row < 0 || indexPath.row >= static_cast<long>(pptModeItemArray_.size())) return;
    // The old index is range-checked before use, so an out-of-range selectedIndex_ only skips the
    // clearing step.
    if (selectedIndex_ >= 0 && selectedIndex_ < static_cast<int64_t>(pptModeItemArray_.size()))
        pptModeItemArray_[static_cast<size_t>(selectedIndex_)]->setSelected(false);
    pptModeItemArray_[static_cast<size_t>(indexPath.row)]->setSelected(true);
    selectedIndex_ = indexPath.row;
    // A full reload redraws the old and the new row with their new pictures.
    table.reloadData();
}

// ---------------------------------------------------------------------------------------------------------
// Buttons

void KVPPTModeViewController::playbackButtonDidClicked() {
    // The click is logged even when there is no navigation controller to act on it.
    env_.analytics->event("courseware_click_start_play");
    auto* nav = kvNavigationController();
    if (!nav) return;
    // Any index outside the three modes leaves the screen where it is.
    switch (selectedIndex_) {
        case kModePowerPoint:
            nav->naviToSlideShowView();
            break;
        case kModeQuillet:
            nav->naviToQuilletShowView();
            break;
        case kModeWPS:
            nav->naviToWPSShowView();
            break;
        default:
            break;
    }
}

void KVPPTModeViewController::backButtonDidClicked() {
    env_.analytics->event("courseware_click_back");
    auto* nav = kvNavigationController();
    if (!nav) return;
    // Pops back, animated, to the launcher already in the stack if there is one; otherwise
    // navigates to the main launcher view.
    if (auto launcher = nav->getMainLauncherController()) {
        nav->popToViewController(launcher.get(), true);
    } else {
        nav->naviToMainLauncherView();
    }
}
