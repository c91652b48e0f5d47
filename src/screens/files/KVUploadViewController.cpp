/*
 * Runs the upload list screen. loadView builds the bars, the table and the tool buttons;
 * viewDidLoad styles them, becomes the transfer manager's delegate, copies its send list into
 * uploadInfos_ and installs the long-press menu. Taps mark and unmark rows, and selectedCount_
 * decides whether the delete and open buttons are enabled. The row button pauses or restarts one
 * record. Engine reports are moved to the main run loop through a weak pointer and find their row
 * by record pointer, not by index, because rows can be removed in between. Thumbnails are made on
 * a lazily created queue and shown when they are ready.
 */
#include "screens/files/KVUploadViewController.h"

#include <algorithm>
#include <unordered_set>

#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "screens/KVArtwork.h"
#include "screens/KVNotices.h"
#include "screens/KVScreenBars.h"
#include "screens/files/KVUploadFileCell.h"
#include "util/KVTextFormat.h"

using platform::foundation::RunLoop;
using namespace platform::ui;

namespace {
constexpr const char* kPageName = "KVUploadViewController";
constexpr double kToolButtonWidth = 160;
// Thumbnails made at once, off the main thread.
constexpr int kThumbnailReads = 2;
}  // namespace

KVUploadViewController::KVUploadViewController(KVScreenEnvironment environment) : env_(environment.resolved()) {}

KVUploadViewController::~KVUploadViewController() {
    // Pending thumbnail reads are dropped. Operations already running hold only a weak pointer to
    // the screen, so they cannot reach it after it is gone.
    if (thumbnailQueue_) thumbnailQueue_->cancelAllOperations();
}

// The screen must be owned by a shared_ptr before this is called; shared_from_this throws
// bad_weak_ptr otherwise.
std::shared_ptr<KVUploadViewController> KVUploadViewController::self() {
    return std::static_pointer_cast<KVUploadViewController>(shared_from_this());
}

// ---------------------------------------------------------------------------------------------------------
// Screen life

void KVUploadViewController::loadView() {
    const Rect bounds = Application::shared().screenBounds();
    const double w = bounds.size.width, h = bounds.size.height;
    // act turns a member action into a bar action bound to this screen.
    auto act = [screen = self()](void (KVUploadViewController::*action)()) { return KVScreenBars::screenAction(screen, action); };

    auto root = std::make_shared<View>(bounds);
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);

    auto top = KVScreenBars::makeTopBar(w, act(&KVUploadViewController::backButtonDidClicked));
    root->addSubview(top.bar);
    outlets_.navigBarView = top.bar;
    outlets_.titleLabel = top.title;
    outlets_.backButton = top.back;
    // The clear button is 120 wide and sits 12 points from the bar's right edge. Its flexible left
    // margin keeps it on the right when the bar resizes.
    auto clear = KVScreenBars::makeLinkButton({w - 12 - 120, 20, 120, 44}, act(&KVUploadViewController::clearButtonDidClicked));
    clear->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleBottomMargin);
    top.bar->addSubview(clear);
    outlets_.clearButton = clear;

    const double tableTop = KVScreenBars::kTopBarHeight;
    // The table fills the height between the top bar and the bottom bar.
    auto table = std::make_shared<TableView>(Rect{0, tableTop, w, h - tableTop - KVScreenBars::kBottomBarHeight});
    table->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    table->setRowHeight(KVUploadFileCell::kRowHeight);
    table->registerCell(KVUploadFileCell::kReuseIdentifier, [] { return std::make_shared<KVUploadFileCell>(); });
    root->addSubview(table);
    outlets_.tableView = table;

    auto tools = KVScreenBars::makeBottomBar(w, h);
    root->addSubview(tools);
    outlets_.toolBarView = tools;
    // The tool buttons are centred vertically in the bottom bar.
    const double buttonY = (KVScreenBars::kBottomBarHeight - KVScreenBars::kButtonHeight) / 2;
    auto remove = KVScreenBars::makeTextButton({12, buttonY, kToolButtonWidth, KVScreenBars::kButtonHeight},
                                               act(&KVUploadViewController::deleteFileButtonDidClicked));
    remove->setAutoresizingMask(kFlexibleRightMargin);
    tools->addSubview(remove);
    outlets_.deleteFileButton = remove;
    auto open = KVScreenBars::makeTextButton({w - 12 - kToolButtonWidth, buttonY, kToolButtonWidth,
                                              KVScreenBars::kButtonHeight},
                                             act(&KVUploadViewController::openFileButtonDidClicked));
    open->setAutoresizingMask(kFlexibleLeftMargin);
    tools->addSubview(open);
    outlets_.openFileButton = open;

    setView(root);
}

void KVUploadViewController::viewDidLoad() {
    KVViewController::viewDidLoad();
    if (auto bar = outlets_.navigBarView.lock())
        bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    if (auto bar = outlets_.toolBarView.lock())
        bar->setBackgroundColor(KVArtwork::pattern("toolBarBg.png", KVArtwork::surface()));
    const auto& table = outlets_.tableView;
    table->setBackgroundColor(KVArtwork::pattern("bg.png", KVArtwork::background()));
    if (auto button = outlets_.backButton.lock()) button->setTitle(env_.localized("kv_common_back"));
    if (auto button = outlets_.clearButton.lock()) {
        button->setTitle(env_.localized("filetransmit_clear"));
        button->setBackgroundColor(Color::clear());
    }
    if (auto title = outlets_.titleLabel.lock()) title->setText(env_.localized("filetransmit_uploadlist"));
    if (auto button = outlets_.deleteFileButton.lock()) {
        button->setTitle(env_.localized("filetransmit_menuitem_delfile"));
        // Both tool buttons start disabled and are enabled only through setSelectedCount once a
        // row is marked.
        button->setEnabled(false);
    }
    if (auto button = outlets_.openFileButton.lock()) {
        button->setTitle(env_.localized("filetransmit_menuitem_openfile"));
        button->setEnabled(false);
    }
    selectedCount_ = 0;
    // Each tap marks or unmarks one row.
    table->setAllowsMultipleSelection(true);
    table->setDataSource(self());
    table->setDelegate(self());
    longPressSelectedRow_ = 0;

    std::weak_ptr<KVUploadViewController> weak = self();
    // Menu items capture the screen weakly, so a menu still open after the screen is gone does
    // nothing.
    auto item = [weak](const std::string& title, void (KVUploadViewController::*action)()) {
        return MenuItem{title, [weak, action] {
                            if (auto screen = weak.lock()) (screen.get()->*action)();
                        }};
    };
    finishMenuItems_ = {item(env_.localized("filetransmit_menuitem_delfile"), &KVUploadViewController::menuItemDeleteAction),
                        item(env_.localized("filetransmit_menuitem_openfile"), &KVUploadViewController::menuItemOpenAction)};
    unfinishMenuItems_ = {item(env_.localized("filetransmit_menuitem_delfile"), &KVUploadViewController::menuItemDeleteAction)};

    fileTransmitManager_ = env_.transfers();
    fileTransmitManager_->setDelegate(self());
    // The rows are a copy of the engine's list. After this point the screen drops rows only
    // through removeRowsNotIn.
    uploadInfos_ = fileTransmitManager_->getImmutableSendFilaArray();
    // Marks left on the records from an earlier visit are cleared, so they agree with
    // selectedCount_ being 0.
    for (const auto& info : uploadInfos_) info->setSelected(false);

    longPress_ = std::make_shared<LongPressGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        if (auto screen = weak.lock()) screen->handleLongPress(recognizer);
    });
    longPress_->setMinimumPressDuration(KVUploadLongPressDuration);
    longPress_->setDelegate(self());
    table->addGestureRecognizer(longPress_);
}

void KVUploadViewController::viewWillAppear(bool animated) {
    KVViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("file_upload_list_enter_page");
}

void KVUploadViewController::viewWillDisappear(bool animated) {
    // The delegate slot is kept: the next screen that wants it takes it.
    env_.analytics->endLogPageView(kPageName);
    KVViewController::viewWillDisappear(animated);
}

// ---------------------------------------------------------------------------------------------------------
// The table

long KVUploadViewController::numberOfRows(TableView& /*table*/, long /*section*/) {
    return static_cast<long>(uploadInfos_.size());
}

std::shared_ptr<TableViewCell> KVUploadViewController::cellForRow(TableView& table, const IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<KVUploadFileCell>(table.dequeueReusableCell(KVUploadFileCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<KVUploadFileCell>();
    const platform::foundation::Bundle* bundle = env_.bundle;
    // The localizer is set again on every fill. With no bundle, it returns the key itself.
    cell->setLocalizer([bundle](const std::string& key) { return bundle ? bundle->localizedString(key) : key; });
    // The row is checked against the row array; a row outside it leaves the cell unfilled.
    if (indexPath.row >= 0 && static_cast<size_t>(indexPath.row) < uploadInfos_.size()) {
        const auto& info = uploadInfos_[static_cast<size_t>(indexPath.row)];
        cell->setupView(*info);
        makeThumbnail(info);
    }
    if (auto control = cell->controlButton()) {
        // Old targets are removed first, or a reused cell's button would fire once for each time
        // the cell was reused. The handler finds its row from the touch location at tap time, so
        // it stays correct after rows are deleted.
        control->removeAllTargets();
        std::weak_ptr<KVUploadViewController> weak = self();
        control->addTarget(kControlEventTouchUpInside, [weak](Control&, const TouchEvent* event) {
            if (auto screen = weak.lock()) screen->accessoryButtonTapped(event);
        });
    }
    return cell;
}

double KVUploadViewController::heightForRow(TableView& /*table*/, const IndexPath& /*indexPath*/) {
    return KVUploadFileCell::kRowHeight;
}

void KVUploadViewController::willDisplayCell(TableView& /*table*/, TableViewCell& cell, const IndexPath& /*indexPath*/) {
    cell.setBackgroundColor(Color::clear());
}

void KVUploadViewController::didSelectRow(TableView& /*table*/, const IndexPath& indexPath) {
    didTapCellAtIndexPath(indexPath);
}

void KVUploadViewController::didDeselectRow(TableView& /*table*/, const IndexPath& indexPath) {
    didTapCellAtIndexPath(indexPath);
}

std::shared_ptr<KVUploadFileCell> KVUploadViewController::cellAtRow(size_t row) const {
    if (!outlets_.tableView) return nullptr;
    // This returns null when the table has no cell for the row, or when that cell is not an upload
    // cell.
    return std::dynamic_pointer_cast<KVUploadFileCell>(outlets_.tableView->cellForRow({0, static_cast<long>(row)}));
}

void KVUploadViewController::makeThumbnail(const KVSendFileInfoPtr& info) {
    // The method does nothing when the record needs no thumbnail, or when a read for it is already
    // queued. thumbnailsAsked_ stops a row that scrolls in and out from queueing the same record
    // twice.
    if (!info->isThumbnailPending() || !thumbnailsAsked_.insert(info.get()).second) return;
    if (!thumbnailQueue_)
        thumbnailQueue_ = platform::foundation::OperationQueue::create("upload thumbnails", kThumbnailReads);
    std::weak_ptr<KVUploadViewController> weak = self();
    thumbnailQueue_->addOperation([weak, info](platform::foundation::Operation& operation) {
        // A cancelled operation skips the read entirely.
        if (operation.isCancelled()) return;
        info->thumbnail();  // made and kept by the record
        RunLoop::main().async([weak, info] {
            auto screen = weak.lock();
            if (!screen) return;
            // thumbnailsAsked_ is changed only on the main thread. The row is looked up only now,
            // because the record may have moved or been removed while the thumbnail was being
            // read.
            screen->thumbnailsAsked_.erase(info.get());
            const auto row = screen->rowOf(info.get());
            if (!row) return;
            if (auto cell = screen->cellAtRow(*row)) cell->showThumbnail(*info);
        });
    });
}

std::optional<size_t> KVUploadViewController::rowOf(const KVTransmitFileInfo* info) const {
    if (!info) return std::nullopt;
    // This is a linear search by record pointer. A record that is not in the list, or a null one,
    // gives nullopt.
    for (size_t row = 0; row < uploadInfos_.size(); ++row)
        if (uploadInfos_[row].get() == info) return row;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------
// User actions

void KVUploadViewController::setSelectedCount(size_t count) {
    selectedCount_ = count;
    if (auto button = outlets_.deleteFileButton.lock()) button->setEnabled(count != 0);
    if (auto button = outlets_.openFileButton.lock()) button->setEnabled(count != 0);
}

void KVUploadViewController::didTapCellAtIndexPath(const IndexPath& indexPath) {
    if (indexPath.row < 0 || static_cast<size_t>(indexPath.row) >= uploadInfos_.size()) return;
    const size_t row = static_cast<size_t>(indexPath.row);
    const auto& info = uploadInfos_[row];
    // The mark lives on the record itself, so a cell refilled later shows the same mark. The count
    // never drops below 0.
    const bool marked = !info->isSelected();
    info->setSelected(marked);
    if (auto cell = cellAtRow(row)) cell->setMarked(marked);
    setSelectedCount(marked ? selectedCount_ + 1 : (selectedCount_ > 0 ? selectedCount_ - 1 : 0));
}

void KVUploadViewController::accessoryButtonTapped(const TouchEvent* event) {
    const auto& table = outlets_.tableView;
    if (!event || !table || event->allTouches().empty()) return;
    // The row comes from where the first touch landed in the table.
    const Point point = event->allTouches().front()->locationInView(table.get());
    if (auto indexPath = table->indexPathForRow(point); indexPath && indexPath->row >= 0)
        accessoryButtonTappedAtRow(static_cast<size_t>(indexPath->row));
}

void KVUploadViewController::accessoryButtonTappedAtRow(size_t row) {
    if (row >= uploadInfos_.size()) return;
    const auto info = uploadInfos_[row];
    // A file being deleted on the display is on its way out of the list: it is neither paused nor sent
    // again (its control is disabled too; a tap already under way when the delete began ends here).
    if (info->isDeleting()) return;
    // A requesting record has its request cancelled. A transmitting record has its operation
    // cancelled and its state settled by failUnlessFinished. A new, failed or timed-out record is
    // sent again. A finished record is left as it is.
    switch (info->fileState()) {
        case KVFileStateRequesting:
            fileTransmitManager_->cancelTransmitRequest(info);
            break;
        case KVFileStateTransmitting:
            fileTransmitManager_->cancelSpecifiedOperation(info);
            info->failUnlessFinished();
            break;
        case KVFileStateFinished:
            break;
        default:  // new, failed, timed out: sent again under its own transmit id
            fileTransmitManager_->startSendFileMessage(info, info->transmitID());
            break;
    }
    // The row is redrawn at once from the record, without waiting for the engine's report.
    if (auto cell = cellAtRow(row)) cell->updateCellState(*info);
}

void KVUploadViewController::handleLongPress(GestureRecognizer& recognizer) {
    // The menu opens only when the gesture begins, so holding the press does not open it again.
    if (recognizer.state() != GestureState::Began) return;
    const auto& table = outlets_.tableView;
    const auto indexPath = table->indexPathForRow(recognizer.locationInView(table.get()));
    if (!indexPath || indexPath->row < 0 || static_cast<size_t>(indexPath->row) >= uploadInfos_.size()) return;
    const size_t row = static_cast<size_t>(indexPath->row);
    longPressSelectedRow_ = row;
    // The record is kept weakly alongside the row, so the menu action can find it even after rows
    // move.
    longPressedRecord_ = uploadInfos_[row];
    const bool finished = uploadInfos_[row]->fileState() == KVFileStateFinished;
    auto menu = PopupMenu::shared();
    // Finished rows offer delete and open; all other rows offer only delete.
    menu->setItems(finished ? finishMenuItems_ : unfinishMenuItems_);
    // The menu is anchored to the row's rectangle, converted into the root view's coordinates.
    menu->showInView(view(), table->convertRectTo(table->rectForRow(*indexPath), view().get()));
}

KVSendFileInfoPtr KVUploadViewController::longPressedRecord() {
    // The rows may have changed since the press: the menu acts on the record pressed, wherever it is now.
    auto info = longPressedRecord_.lock();
    const auto row = rowOf(info.get());
    if (!row) return nullptr;
    // The stored row is brought up to date with where the record is now.
    longPressSelectedRow_ = *row;
    return info;
}

void KVUploadViewController::menuItemDeleteAction() {
    env_.analytics->event("file_upload_list_click_delete");
    if (auto info = longPressedRecord()) fileTransmitManager_->removeRemoteInfoWithTransmitFileInfo(info);
    // Every visible row is refilled, so the deleted record's row shows its deleting state.
    refreshVisibleRows();
}

void KVUploadViewController::menuItemOpenAction() {
    env_.analytics->event("file_upload_list_click_open");
    if (auto info = longPressedRecord()) fileTransmitManager_->openRemoteInfo(info);
}

void KVUploadViewController::deleteFileButtonDidClicked() {
    env_.analytics->event("file_upload_list_click_delete_selected");
    for (size_t row = 0; row < uploadInfos_.size(); ++row) {
        const auto& info = uploadInfos_[row];
        if (!info->isSelected()) continue;
        // Rows are not removed here: the manager is asked to delete, and onDeleteFileResult later
        // drops the rows whose records left the engine's list. Refilling the cell shows the
        // deleting state and clears the mark.
        fileTransmitManager_->removeRemoteInfoWithTransmitFileInfo(info);
        info->setSelected(false);
        if (auto cell = cellAtRow(row)) cell->setupView(*info);
    }
    setSelectedCount(0);
}

void KVUploadViewController::openFileButtonDidClicked() {
    env_.analytics->event("file_upload_list_click_open_selected");
    for (size_t row = 0; row < uploadInfos_.size(); ++row) {
        const auto& info = uploadInfos_[row];
        if (!info->isSelected()) continue;
        fileTransmitManager_->openRemoteInfo(info);
        info->setSelected(false);
        // Opening leaves the row as it is and only clears its mark.
        if (auto cell = cellAtRow(row)) cell->setMarked(false);
    }
    setSelectedCount(0);
}

void KVUploadViewController::clearButtonDidClicked() {
    env_.analytics->event("file_upload_list_click_clear");
    std::weak_ptr<KVUploadViewController> weak = self();
    // Each row shows that it is being deleted once the engine has asked the display.
    fileTransmitManager_->clearSendFileArray([weak] {
        RunLoop::main().async([weak] {
            if (auto screen = weak.lock()) screen->refreshVisibleRows();
        });
    });
}

void KVUploadViewController::backButtonDidClicked() {
    env_.analytics->event("file_upload_list_click_back");
    if (auto* nav = navigationController()) nav->popViewController(true);
}

// ---------------------------------------------------------------------------------------------------------
// The engine's reports

void KVUploadViewController::updateCellState(const KVTransmitFileInfoPtr& info) {
    std::weak_ptr<KVUploadViewController> weak = self();
    // The row is looked up when the block runs, not when the report arrives, because rows can be
    // removed in between.
    RunLoop::main().async([weak, info] {
        auto screen = weak.lock();
        if (!screen) return;
        const auto row = screen->rowOf(info.get());
        if (!row) return;
        if (auto cell = screen->cellAtRow(*row)) cell->updateCellState(*screen->uploadInfos_[*row]);
    });
}

void KVUploadViewController::refreshVisibleRows() {
    for (size_t row = 0; row < uploadInfos_.size(); ++row)
        if (auto cell = cellAtRow(row)) cell->setupView(*uploadInfos_[row]);
}

void KVUploadViewController::showErrorMsg(const std::string& text) {
    std::weak_ptr<KVUploadViewController> weak = self();
    RunLoop::main().async([weak, text] {
        // Many failures at once (a batch of refused uploads) share one notice: the newest text shows, for
        // its full time, instead of a stack of notices covering the screen.
        if (auto screen = weak.lock())
            KVNotices::showImage(screen->errorMsgHud_, screen->view(), "error.png", text,
                                 KVUploadNoticeDuration);
    });
}

void KVUploadViewController::onRequestTimeout(const KVTransmitFileInfoPtr& info) {
    updateCellState(info);
    showErrorMsg(KVFormatText(env_.localized("filetransmit_sendfile_fail"), {info->fileName()}));
}

void KVUploadViewController::onRequestFail(const KVTransmitFileInfoPtr& info, const std::optional<std::string>&) {
    updateCellState(info);
    showErrorMsg(KVFormatText(env_.localized("filetransmit_sendfile_fail"), {info->fileName()}));
}

void KVUploadViewController::onTransmitFail(const KVTransmitFileInfoPtr& info, const std::string&) {
    updateCellState(info);
    showErrorMsg(KVFormatText(env_.localized("filetransmit_sendfile_fail"), {info->fileName()}));
}

void KVUploadViewController::onTransmitSuccess(const KVTransmitFileInfoPtr& info) {
    KVLog("file transmit success name:%s", info->fileName().c_str());
    updateCellState(info);
}

// This always returns false. Progress is handled per record in onTransmitProgressUpdated.
bool KVUploadViewController::onTransmitProgressUpdatedAtIndex(size_t) { return false; }

void KVUploadViewController::onTransmitProgressUpdated(const KVSendFileInfoPtr& info) {
    // Rows scrolled away are filled from their records when they show again.
    updateCellState(info);
}

void KVUploadViewController::onDeleteFileResult(int32_t type, size_t, const std::optional<KVError>&) {
    KVLog("on delete file result type:%d", type);
    std::weak_ptr<KVUploadViewController> weak = self();
    // Only a Deleted result removes rows. Any other result refreshes the rows and shows the
    // delete-failed notice.
    if (type == KVDeleteFileResultDeleted) {
        // Taken now, on the engine's queue, right after it removed the record.
        auto engineList = fileTransmitManager_->getImmutableSendFilaArray();
        RunLoop::main().async([weak, engineList = std::move(engineList)] {
            if (auto screen = weak.lock()) screen->removeRowsNotIn(engineList);
        });
        return;
    }
    // Failed or timed out: the rows show their records' states again.
    RunLoop::main().async([weak] {
        if (auto screen = weak.lock()) screen->refreshVisibleRows();
    });
    showErrorMsg(env_.localized("filetransmit_delfile_fail"));
}

void KVUploadViewController::removeRowsNotIn(const std::vector<KVSendFileInfoPtr>& engineList) {
    // Rows are matched to the engine's list by record pointer. For example, with 5 rows of which 2
    // are marked, if rows 1 (marked) and 3 are missing from the engine's list, then gone is {1,
    // 3}, the count drops from 2 to 1, and 3 rows remain in their old order.
    std::unordered_set<const KVSendFileInfo*> listed;
    for (const auto& info : engineList) listed.insert(info.get());
    std::vector<IndexPath> gone;
    std::vector<KVSendFileInfoPtr> kept;
    size_t selected = selectedCount_;
    for (size_t row = 0; row < uploadInfos_.size(); ++row) {
        const auto& info = uploadInfos_[row];
        if (listed.count(info.get())) {
            kept.push_back(info);
            continue;
        }
        gone.push_back({0, static_cast<long>(row)});
        if (info->isSelected() && selected > 0) --selected;
    }
    // When nothing is gone, the method returns without touching the table.
    if (gone.empty()) return;
    // The row array is replaced before deleteRows, so numberOfRows already gives the new count
    // when the table asks for it.
    uploadInfos_ = std::move(kept);
    // An empty list forces the count to 0, which disables both tool buttons.
    setSelectedCount(uploadInfos_.empty() ? 0 : selected);
    outlets_.tableView->deleteRows(gone, RowAnimation::Automatic);
}

void KVUploadViewController::onOpenFileResult(int32_t type, const std::optional<KVError>&) {
    // Only a failed open shows a notice; any other result is silent.
    if (type == KVOpenFileResultFailed) showErrorMsg(env_.localized("filetransmit_openfile_fail"));
}
