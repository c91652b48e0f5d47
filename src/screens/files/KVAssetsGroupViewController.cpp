/*
 * Shows the photo library's groups in a table and leads from a group to its grid or to the upload
 * list. loadView builds the bars, the table and the upload-list button in code and keeps them in
 * outlets_. viewDidLoad then wires the table to this screen and sets the artwork and localized
 * text. Each appearance registers for the app-becomes-active notice and calls requestGroups, which
 * shows a spinner and asks the photo store. The answer hops to the main run loop, and applyGroups
 * keeps it in localGroupInfos_ and reloads the table. A row tap performs the segue, and
 * prepareForSegue hands the tapped group to the grid screen.
 */
#include "screens/files/KVAssetsGroupViewController.h"

#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Application.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "screens/KVArtwork.h"
#include "screens/KVNotices.h"
#include "screens/KVScreenBars.h"
#include "screens/files/KVAssetsGroupCell.h"
#include "screens/files/KVDetailAssetsViewController.h"

using platform::foundation::RunLoop;
using namespace platform::ui;

namespace {
constexpr const char* kPageName = "KVAssetsGroupViewController";
constexpr double kUploadListWidth = 180;
}  // namespace

KVAssetsGroupViewController::KVAssetsGroupViewController(KVScreenEnvironment environment)
    : env_(environment.resolved()) {}

std::shared_ptr<KVAssetsGroupViewController> KVAssetsGroupViewController::self() {
    // shared_from_this is cast down so the weak captures and data-source hookups get this screen's
    // own type; the screen must already be owned by a shared_ptr when this is called.
    return std::static_pointer_cast<KVAssetsGroupViewController>(shared_from_this());
}

void KVAssetsGroupViewController::loadView() {
    const Rect bounds = Application::shared().screenBounds();
    const double w = bounds.size.width, h = bounds.size.height;

    auto root = std::make_shared<View>(bounds);
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);

    auto top = KVScreenBars::makeTopBar(w, KVScreenBars::screenAction(self(), &KVAssetsGroupViewController::onBackPressed));
    root->addSubview(top.bar);
    outlets_.navgBarView = top.bar;
    outlets_.titleLabel = top.title;
    outlets_.backButton = top.back;

    const double tableTop = KVScreenBars::kTopBarHeight;
    // The table fills the space between the two bars: it starts right under the top bar, and its
    // height is the screen height minus both bar heights.
    auto table = std::make_shared<TableView>(Rect{0, tableTop, w, h - tableTop - KVScreenBars::kBottomBarHeight});
    table->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    table->setRowHeight(KVAssetsGroupCell::kRowHeight);
    table->registerCell(KVAssetsGroupCell::kReuseIdentifier, [] { return std::make_shared<KVAssetsGroupCell>(); });
    root->addSubview(table);
    outlets_.tableView = table;

    auto tools = KVScreenBars::makeBottomBar(w, h);
    root->addSubview(tools);
    outlets_.toolBarView = tools;
    // Centres the button vertically in the bottom bar, half the gap between the bar height and the
    // button height from its top.
    const double buttonY = (KVScreenBars::kBottomBarHeight - KVScreenBars::kButtonHeight) / 2;
    // The button is right-aligned: its left edge is 12 points plus its 180-point width in from the
    // right, so on a 768-wide screen it starts at x 576. The flexible left margin keeps it pinned
    // right when the width changes.
    auto uploads = KVScreenBars::makeTextButton(
        {w - 12 - kUploadListWidth, buttonY, kUploadListWidth, KVScreenBars::kButtonHeight},
        KVScreenBars::screenAction(self(), &KVAssetsGroupViewController::uploadListButtonPressed));
    uploads->setAutoresizingMask(kFlexibleLeftMargin);
    tools->addSubview(uploads);
    outlets_.uploadListButton = uploads;

    setView(root);
}

void KVAssetsGroupViewController::viewDidLoad() {
    KVViewController::viewDidLoad();
    outlets_.tableView->setDataSource(self());
    outlets_.tableView->setDelegate(self());
    // The bars and buttons are held weakly in outlets_, so each is locked before use and skipped
    // if the view tree no longer holds it.
    if (auto bar = outlets_.navgBarView.lock())
        bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    if (auto bar = outlets_.toolBarView.lock())
        bar->setBackgroundColor(KVArtwork::pattern("toolBarBg.png", KVArtwork::surface()));
    outlets_.tableView->setBackgroundColor(KVArtwork::pattern("bg.png", KVArtwork::background()));
    if (auto button = outlets_.backButton.lock()) button->setTitle(env_.localized("kv_common_back"));
    if (auto title = outlets_.titleLabel.lock()) title->setText(env_.localized("filetransmit_filebrowse"));
    if (auto button = outlets_.uploadListButton.lock()) button->setTitle(env_.localized("filetransmit_uploadlist"));
}

void KVAssetsGroupViewController::viewWillAppear(bool animated) {
    KVViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("file_groups_enter_page");
    // The observer captures only a weak pointer, so a notice arriving after the screen is gone
    // does nothing. The token in activeObserver_ is replaced on each appearance and reset on
    // disappearance.
    std::weak_ptr<KVAssetsGroupViewController> weak = self();
    activeObserver_ = env_.center->addObserver(platform::system::kApplicationDidBecomeActiveNotification,
                                               [weak](const platform::foundation::Notification& n) {
                                                   if (auto screen = weak.lock())
                                                       screen->receivedApplicationDidBecomActiveNotification(n);
                                               });
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
    // Passes false, so no count is logged for the routine refresh on appearance; only the
    // library-changed path passes true.
    requestGroups(false);
    KVLog("assets group list will appear");
}

void KVAssetsGroupViewController::viewWillDisappear(bool animated) {
    // The token is reset first, so no becomes-active notice reaches the screen once it starts to
    // leave.
    activeObserver_.reset();
    env_.analytics->endLogPageView(kPageName);
    KVViewController::viewWillDisappear(animated);
}

void KVAssetsGroupViewController::receivedApplicationDidBecomActiveNotification(const platform::foundation::Notification&) {
    // Posted on whatever thread the application reports from.
    std::weak_ptr<KVAssetsGroupViewController> weak = self();
    // Hops to the main run loop before touching the store or the table; the weak capture lets the
    // screen be freed in between.
    RunLoop::main().async([weak] {
        if (auto screen = weak.lock()) screen->checkAssetLibraryChanged();
    });
}

void KVAssetsGroupViewController::checkAssetLibraryChanged() {
    // Nothing is fetched unless the store's helper reports a changed library, so becoming active
    // with no change costs no request.
    if (!env_.photos()->assetsHelper()->isAssetLibraryChanged()) return;
    requestGroups(true);
}

void KVAssetsGroupViewController::requestGroups(bool logCount) {
    // A spinner still shown by an earlier request is hidden at once, without animation, so
    // overlapping requests leave only one spinner on screen.
    if (auto old = spinner_.lock()) old->hide(false);
    auto spinner = KVNotices::showSpinner(view(), env_.localized("kv_filetransfer_loading_library"));
    // showSpinner may return null. The spinner is kept only weakly, so the view tree owns it and
    // removal on hide lets it go.
    if (spinner) spinner->setRemovesFromSuperviewOnHide(true);
    spinner_ = spinner;
    std::weak_ptr<KVAssetsGroupViewController> weak = self();
    env_.photos()->getLocalGroupsWithBlock(
        [weak, logCount](std::optional<KVFileInfoStore::GroupList> groups, std::optional<KVError> error) {
            // Always on the main thread, also when the store answers at once from its cache.
            RunLoop::main().async([weak, groups = std::move(groups), error = std::move(error), logCount]() mutable {
                if (auto screen = weak.lock()) screen->applyGroups(std::move(groups), std::move(error), logCount);
            });
        });
}

void KVAssetsGroupViewController::applyGroups(std::optional<KVFileInfoStore::GroupList> groups,
                                              std::optional<KVError> error, bool logCount) {
    // The spinner is hidden before either outcome, so a failure does not leave it spinning.
    if (auto spinner = spinner_.lock()) spinner->hide(true);
    // On failure the earlier list and the table stay as they were; with no error given, the notice
    // gets an empty text.
    if (!groups) {
        showHudWithErrorMessage(error ? error->description : std::string());
        return;
    }
    if (logCount) KVLog("get fileinfos:%lu", static_cast<unsigned long>(groups->size()));
    localGroupInfos_ = std::move(groups);
    outlets_.tableView->reloadData();
}

void KVAssetsGroupViewController::showHudWithErrorMessage(const std::string& text) {
    KVNotices::showDetail(view(), text, KVAssetsGroupNoticeDuration);
}

void KVAssetsGroupViewController::onBackPressed() {
    env_.analytics->event("file_groups_click_back");
    if (auto* nav = navigationController()) nav->popViewController(true);
}

void KVAssetsGroupViewController::uploadListButtonPressed() {
    auto* nav = navigationController();
    auto screen = env_.storyboard->instantiate("KVUploadViewController");
    if (nav && screen) nav->pushViewController(screen, true);
}

// ---------------------------------------------------------------------------------------------------------
// The table

long KVAssetsGroupViewController::numberOfRows(TableView& /*table*/, long /*section*/) {
    // Zero rows until the store has first answered.
    return localGroupInfos_ ? static_cast<long>(localGroupInfos_->size()) : 0;
}

std::shared_ptr<TableViewCell> KVAssetsGroupViewController::cellForRow(TableView& table, const IndexPath& indexPath) {
    // The dequeued cell may be null or of another type; in either case a fresh KVAssetsGroupCell
    // is made.
    auto cell = std::dynamic_pointer_cast<KVAssetsGroupCell>(table.dequeueReusableCell(KVAssetsGroupCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<KVAssetsGroupCell>();
    // A row outside the current list leaves the cell unconfigured instead of reading past the end.
    if (localGroupInfos_ && indexPath.row >= 0 && static_cast<size_t>(indexPath.row) < localGroupInfos_->size())
        cell->setupView(*(*localGroupInfos_)[static_cast<size_t>(indexPath.row)]);
    return cell;
}

double KVAssetsGroupViewController::heightForRow(TableView& /*table*/, const IndexPath& /*indexPath*/) {
    return KVAssetsGroupCell::kRowHeight;
}

void KVAssetsGroupViewController::willDisplayCell(TableView& /*table*/, TableViewCell& cell, const IndexPath&) {
    // Cleared on each display so the table's patterned background shows through every row.
    cell.setBackgroundColor(Color::clear());
}

void KVAssetsGroupViewController::didSelectRow(TableView& /*table*/, const IndexPath& indexPath) {
    // A group cell's tap is the segue to its grid.
    performSegue(KVAssetsGroupToDetailSegue, indexPath);
}

void KVAssetsGroupViewController::prepareForSegue(const Segue& segue, const std::any& sender) {
    KVViewController::prepareForSegue(segue, sender);
    // Any other segue gets only the base class handling.
    if (segue.identifier != KVAssetsGroupToDetailSegue) return;
    env_.analytics->event("file_groups_click_upload_list");
    // any_cast on a pointer yields null when the sender holds no IndexPath, as for a segue not
    // started by didSelectRow.
    const auto* indexPath = std::any_cast<IndexPath>(&sender);
    auto grid = std::dynamic_pointer_cast<KVDetailAssetsViewController>(segue.destination);
    // The row is checked against the current list, which may have been replaced since the tap; a
    // miss leaves the grid without a group.
    if (indexPath && grid && localGroupInfos_ && indexPath->row >= 0 &&
        static_cast<size_t>(indexPath->row) < localGroupInfos_->size())
        grid->setGroupInfo((*localGroupInfos_)[static_cast<size_t>(indexPath->row)]);
    // The row is deselected without animation so it is no longer highlighted when the user comes
    // back.
    if (indexPath) outlets_.tableView->deselectRow(*indexPath, false);
}
