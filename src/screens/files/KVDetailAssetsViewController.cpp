/*
 * Shows one library group as a grid of thumbnails that the user marks for upload. loadView builds
 * the bars, the collection view and two buttons. viewDidLoad copies the group's records into
 * detailInfos_, clears their marks and sizes the grid through layoutGrid, which also makes a
 * KVThumbnailLoader at the cells' pixel size. Marks live on the records themselves, and
 * selectedCount_ tracks how many are set; didTapOnCellAtIndexPath flips both and enables Upload.
 * cellForItem shows a cached picture or asks the loader for one, and uploadButtonPressed sends the
 * marked records and opens the upload list.
 */
#include "screens/files/KVDetailAssetsViewController.h"

#include <algorithm>
#include <cmath>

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
#include "screens/files/KVAssetsDetailCell.h"
#include "screens/files/KVThumbnailLoader.h"
#include "transfer/KVFileTransmitManager.h"

using platform::foundation::RunLoop;
using namespace platform::ui;

namespace {
constexpr const char* kPageName = "KVDetailAssetsViewController";
constexpr double kSpacing = 8;
constexpr double kInset = 12;
constexpr double kTargetItemSide = 136;
constexpr double kUploadWidth = 160;
constexpr double kUploadListWidth = 180;
}  // namespace

KVDetailAssetsViewController::KVDetailAssetsViewController(KVScreenEnvironment environment)
    : env_(environment.resolved()) {}

std::shared_ptr<KVDetailAssetsViewController> KVDetailAssetsViewController::self() {
    return std::static_pointer_cast<KVDetailAssetsViewController>(shared_from_this());
}

void KVDetailAssetsViewController::loadView() {
    const Rect bounds = Application::shared().screenBounds();
    const double w = bounds.size.width, h = bounds.size.height;
    auto act = [screen = self()](void (KVDetailAssetsViewController::*action)()) { return KVScreenBars::screenAction(screen, action); };

    auto root = std::make_shared<View>(bounds);
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);

    auto top = KVScreenBars::makeTopBar(w, act(&KVDetailAssetsViewController::onBackButtonPressed));
    root->addSubview(top.bar);
    outlets_.navigBarView = top.bar;
    outlets_.titleLabel = top.title;
    outlets_.backButton = top.back;

    const double gridTop = KVScreenBars::kTopBarHeight;
    auto grid = std::make_shared<CollectionView>(Rect{0, gridTop, w, h - gridTop - KVScreenBars::kBottomBarHeight});
    grid->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    grid->setBackgroundColor(Color::clear());
    grid->registerCell(KVAssetsDetailCell::kReuseIdentifier, [] { return std::make_shared<KVAssetsDetailCell>(); });
    root->addSubview(grid);
    outlets_.detailAssetsCollectionView = grid;

    auto tools = KVScreenBars::makeBottomBar(w, h);
    root->addSubview(tools);
    outlets_.toolBarView = tools;
    const double buttonY = (KVScreenBars::kBottomBarHeight - KVScreenBars::kButtonHeight) / 2;
    // The upload-list button sits 12 points in from the left and keeps its left margin when the
    // width changes; the Upload button mirrors it on the right.
    auto uploads = KVScreenBars::makeTextButton({12, buttonY, kUploadListWidth, KVScreenBars::kButtonHeight},
                                                act(&KVDetailAssetsViewController::jumpToUploadListButtonPressed));
    uploads->setAutoresizingMask(kFlexibleRightMargin);
    tools->addSubview(uploads);
    outlets_.jumpToUploadListButton = uploads;
    // Upload starts at the width minus 12 minus its 160-point width, so on a 768-wide screen it
    // starts at x 596.
    auto upload = KVScreenBars::makeTextButton({w - 12 - kUploadWidth, buttonY, kUploadWidth, KVScreenBars::kButtonHeight},
                                               act(&KVDetailAssetsViewController::uploadButtonPressed),
                                               "button_upload.png");
    upload->setAutoresizingMask(kFlexibleLeftMargin);
    tools->addSubview(upload);
    outlets_.uploadButton = upload;

    setView(root);
}

void KVDetailAssetsViewController::viewDidLoad() {
    KVViewController::viewDidLoad();
    view()->setBackgroundColor(KVArtwork::pattern("bg", KVArtwork::background()));
    if (auto bar = outlets_.navigBarView.lock())
        bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    if (auto bar = outlets_.toolBarView.lock())
        bar->setBackgroundColor(KVArtwork::pattern("toolBarBg.png", KVArtwork::surface()));
    // The back button carries the title of the group list that it returns to.
    if (auto button = outlets_.backButton.lock()) button->setTitle(env_.localized("filetransmit_filebrowse"));
    // groupInfo_ has to be set through setGroupInfo before the view loads. Without it the title is
    // empty and the grid has no items.
    if (auto title = outlets_.titleLabel.lock()) title->setText(groupInfo_ ? groupInfo_->groupName : std::string());
    if (auto button = outlets_.jumpToUploadListButton.lock())
        button->setTitle(env_.localized("filetransmit_uploadlist"));
    if (auto button = outlets_.uploadButton.lock()) {
        button->setTitle(env_.localized("filetransmit_upload"));
        // Upload starts disabled; didTapOnCellAtIndexPath enables it once selectedCount_ reaches
        // one.
        button->setEnabled(false);
    }
    // The count starts at zero to match the marks cleared just below.
    selectedCount_ = 0;
    if (groupInfo_) {
        detailInfos_ = groupInfo_->localFileInfos;
        // Marks left by an earlier visit are dropped.
        for (const auto& info : *detailInfos_) info->setSelected(false);
    }
    const auto& grid = outlets_.detailAssetsCollectionView;
    // Both selection and deselection callbacks go to didTapOnCellAtIndexPath, which toggles the
    // record's mark either way.
    grid->setAllowsMultipleSelection(true);
    grid->setDataSource(self());
    grid->setDelegate(self());
    layoutGrid();
}

void KVDetailAssetsViewController::viewDidLayoutSubviews() {
    KVViewController::viewDidLayoutSubviews();
    // Runs on every layout pass. layoutGrid returns early unless the width changed, so a rotation
    // resizes the items without redoing the work on each pass.
    layoutGrid();
}

void KVDetailAssetsViewController::layoutGrid() {
    const auto& grid = outlets_.detailAssetsCollectionView;
    const double width = grid->bounds().size.width;
    // A width of 0 means the grid has not been laid out yet. The same width with a loader already
    // made leaves nothing to redo.
    if (width <= 0 || (width == laidOutWidth_ && loader_)) return;
    laidOutWidth_ = width;
    const double room = width - 2 * kInset;
    // Fits as many 136-point items with 8-point gaps as the room allows, and never fewer than 3.
    // For a width of 768 the room is 744, giving floor(752 / 144) = 5 columns; a width of 320
    // gives 2, which is raised to 3.
    const double columns = std::max(3.0, std::floor((room + kSpacing) / (kTargetItemSide + kSpacing)));
    // Shares the room left after the gaps evenly and rounds down. With 5 columns this is
    // floor((744 - 32) / 5) = 142; with 3 columns at a width of 320 it is floor(280 / 3) = 93.
    const double side = std::floor((room - (columns - 1) * kSpacing) / columns);
    grid->setSectionInset({kInset, kInset, kInset, kInset});
    grid->setMinimumInteritemSpacing(kSpacing);
    grid->setMinimumLineSpacing(kSpacing);
    grid->setItemSize({side, side});
    // The pictures are made at the cells' size in pixels.
    const int pixels = static_cast<int>(std::ceil(side * Application::shared().screenScale()));
    // A new loader is made only when the pixel side changes, for example 142 points at scale 2
    // gives 284. Replacing it drops the old cache, whose pictures are of the old size.
    if (!loader_ || loader_->side() != pixels) loader_ = KVThumbnailLoader::create(pixels);
    // Reloads so every visible cell is asked again with the new size and loader.
    grid->reloadData();
}

void KVDetailAssetsViewController::viewWillAppear(bool animated) {
    KVViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("file_details_enter_page");
    std::weak_ptr<KVDetailAssetsViewController> weak = self();
    activeObserver_ = env_.center->addObserver(platform::system::kApplicationDidBecomeActiveNotification,
                                               [weak](const platform::foundation::Notification& n) {
                                                   if (auto screen = weak.lock())
                                                       screen->receivedApplicationDidBecomActiveNotification(n);
                                               });
    // Unlike the group list, the grid fetches again on appearance only when the library changed;
    // otherwise the records from viewDidLoad stay, marks included.
    checkAssetLibraryChanged();
}

void KVDetailAssetsViewController::viewWillDisappear(bool animated) {
    // The token is reset first, so no becomes-active notice arrives while the screen is leaving.
    activeObserver_.reset();
    env_.analytics->endLogPageView(kPageName);
    KVViewController::viewWillDisappear(animated);
}

void KVDetailAssetsViewController::receivedApplicationDidBecomActiveNotification(const platform::foundation::Notification&) {
    std::weak_ptr<KVDetailAssetsViewController> weak = self();
    RunLoop::main().async([weak] {
        if (auto screen = weak.lock()) screen->checkAssetLibraryChanged();
    });
}

void KVDetailAssetsViewController::checkAssetLibraryChanged() {
    auto store = env_.photos();
    // With no change there is no fetch and no spinner.
    if (!store->assetsHelper()->isAssetLibraryChanged()) return;
    if (auto old = spinner_.lock()) old->hide(false);
    spinner_ = KVNotices::showSpinner(view(), env_.localized("kv_filetransfer_loading_library"));
    std::weak_ptr<KVDetailAssetsViewController> weak = self();
    store->getLocalGroupsWithBlock([weak](std::optional<KVFileInfoStore::GroupList> groups, std::optional<KVError> error) {
        // Hops to the main run loop before touching the screen; the weak capture lets the screen
        // be freed in between.
        RunLoop::main().async([weak, groups = std::move(groups), error = std::move(error)] {
            auto screen = weak.lock();
            if (!screen) return;
            if (auto spinner = screen->spinner_.lock()) spinner->hide(true);
            // On failure the old records and the grid stay as they were; with no error given, the
            // notice text is empty.
            if (!groups) {
                screen->showHudWithErrorMessage(error ? error->description : std::string());
                return;
            }
            // The group of the same kind, fresh and unmarked; none left: an empty grid. The count and the
            // Upload button stay as they were.
            std::optional<std::vector<KVLocalFileInfoPtr>> records;
            // Groups are matched by type, not by pointer, because a fetch returns new group
            // objects. With no group set the type is -1.
            const int32_t type = screen->groupInfo_ ? screen->groupInfo_->groupType : -1;
            // There is no break, so if several groups share the type the last one wins and
            // groupInfo_ ends up pointing at it.
            for (const auto& group : *groups) {
                if (group->groupType != type) continue;
                screen->groupInfo_ = group;
                records = group->localFileInfos;
            }
            // With no match, detailInfos_ becomes an empty optional and numberOfItems returns 0.
            screen->detailInfos_ = std::move(records);
            screen->outlets_.detailAssetsCollectionView->reloadData();
        });
    });
}

void KVDetailAssetsViewController::showHudWithErrorMessage(const std::string& text) {
    KVNotices::showDetail(view(), text, KVDetailAssetsNoticeDuration);
}

void KVDetailAssetsViewController::onBackButtonPressed() {
    env_.analytics->event("file_details_click_back_groups");
    if (auto* nav = navigationController()) nav->popViewController(true);
}

void KVDetailAssetsViewController::jumpToUploadListButtonPressed() { pushUploadList(); }

void KVDetailAssetsViewController::pushUploadList() {
    auto* nav = navigationController();
    auto screen = env_.storyboard->instantiate("KVUploadViewController");
    if (nav && screen) nav->pushViewController(screen, true);
}

void KVDetailAssetsViewController::uploadButtonPressed() {
    env_.analytics->event("file_details_click_upload");
    // Each marked record is collected and then unmarked through didTapOnCellAtIndexPath as item of
    // section 0. That call also hides its checkmark and lowers selectedCount_.
    std::vector<KVLocalFileInfoPtr> marked;
    const long count = detailInfos_ ? static_cast<long>(detailInfos_->size()) : 0;
    for (long item = 0; item < count; ++item) {
        const auto& info = (*detailInfos_)[static_cast<size_t>(item)];
        if (!info->isSelected()) continue;
        marked.push_back(info);
        didTapOnCellAtIndexPath({0, item});
    }
    // The send passes true only for the camera-roll group type; any other group, or no group,
    // passes false.
    const bool isPicture = groupInfo_ && groupInfo_->groupType == KVLocalGroupTypeCameraRoll;
    env_.transfers()->sendFiles(marked, isPicture);
    // The count and the button are also reset directly after the send.
    selectedCount_ = 0;
    if (auto button = outlets_.uploadButton.lock()) button->setEnabled(false);
    pushUploadList();
}

const KVLocalFileInfoPtr* KVDetailAssetsViewController::recordAt(long item) const {
    // Returns null for a negative index, for one at or past the end, or when there are no records,
    // so callers need no bounds check of their own.
    if (!detailInfos_ || item < 0 || static_cast<size_t>(item) >= detailInfos_->size()) return nullptr;
    return &(*detailInfos_)[static_cast<size_t>(item)];
}

void KVDetailAssetsViewController::didTapOnCellAtIndexPath(const IndexPath& indexPath) {
    const KVLocalFileInfoPtr* record = recordAt(indexPath.row);
    if (!record) return;
    const auto& info = *record;
    // The grid's cellForItem gives null for an item that is not on screen. The mark still flips on
    // the record, and cellForItem shows it when the item scrolls in.
    auto cell = std::dynamic_pointer_cast<KVAssetsDetailCell>(outlets_.detailAssetsCollectionView->cellForItem(indexPath));
    if (info->isSelected()) {
        if (cell) cell->setCheckmarHidden(true);
        info->setSelected(false);
        --selectedCount_;
    } else {
        if (cell) cell->setCheckmarHidden(false);
        info->setSelected(true);
        ++selectedCount_;
    }
    // Upload stays enabled exactly while at least one mark is counted.
    if (auto button = outlets_.uploadButton.lock()) button->setEnabled(selectedCount_ >= 1);
}

// ---------------------------------------------------------------------------------------------------------
// The grid

long KVDetailAssetsViewController::numberOfItems(CollectionView& /*view*/, long /*section*/) {
    // Zero items when no group was set or a fetch found no group of the same type.
    return detailInfos_ ? static_cast<long>(detailInfos_->size()) : 0;
}

std::shared_ptr<CollectionViewCell> KVDetailAssetsViewController::cellForItem(CollectionView& grid,
                                                                             const IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<KVAssetsDetailCell>(
        grid.dequeueReusableCell(KVAssetsDetailCell::kReuseIdentifier, indexPath));
    // A null or foreign dequeued cell is replaced with a fresh KVAssetsDetailCell.
    if (!cell) cell = std::make_shared<KVAssetsDetailCell>();
    const KVLocalFileInfoPtr* record = recordAt(indexPath.row);
    // An item outside the records gets a blank cell and no load request.
    if (!record) return cell;
    // The shared_ptr is copied, so the callback keeps the record even if detailInfos_ is replaced.
    const KVLocalFileInfoPtr info = *record;
    // The checkmark follows the record's own mark, so a reused cell never shows another item's
    // state.
    cell->setCheckmarHidden(!info->isSelected());
    platform::graphics::ImagePtr picture;
    // A cached picture is shown at once with no request, so setFileInfo gets no operation.
    if (loader_ && loader_->cached(info, picture)) {
        cell->setupView(picture);
        cell->setFileInfo(info, nullptr);
        return cell;
    }
    // The picture is cleared first, so a reused cell does not show the previous item's picture
    // while this one loads.
    cell->setupView(nullptr);
    std::weak_ptr<KVAssetsDetailCell> weakCell = cell;
    auto ticket = loader_ ? loader_->load(info, [weakCell, info](platform::graphics::ImagePtr made) {
        auto shown = weakCell.lock();
        // The cell may have been reused for another record before the picture arrived, so the
        // picture is set only if the cell still shows this record.
        if (shown && shown->fileInfo() == info) shown->setupView(std::move(made));
    })
                          : nullptr;
    cell->setFileInfo(info, std::move(ticket));
    return cell;
}

void KVDetailAssetsViewController::didSelectItem(CollectionView& /*view*/, const IndexPath& indexPath) {
    didTapOnCellAtIndexPath(indexPath);
}

void KVDetailAssetsViewController::didDeselectItem(CollectionView& /*view*/, const IndexPath& indexPath) {
    didTapOnCellAtIndexPath(indexPath);
}
