#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/foundation/OperationQueue.h"
#include "platform/ui/Button.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Label.h"
#include "platform/ui/Notice.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/TableView.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/navigation/KVViewController.h"
#include "transfer/KVFileTransmitDelegate.h"
#include "transfer/KVFileTransmitManager.h"

class KVUploadFileCell;

// How long the upload list's error notices stay.
inline constexpr double KVUploadNoticeDuration = 1.5;
// How long a press lasts before the row's menu shows.
inline constexpr double KVUploadLongPressDuration = 1.0;

// The upload list: one row per upload of the transfer engine's send list (a snapshot taken when the screen
// loads), with its thumbnail, name, state and progress, a button to pause or start it again, marks for
// deleting or opening several files on the display, a long-press menu for one file, and Clear. It takes
// the engine's delegate slot when it loads and turns the engine's reports into row updates and notices.
//
// Rows and records are matched by the record itself, never by a position in the engine's list (which can
// hold records this snapshot does not, and two records of one file). Main thread only; the engine's
// reports come on its threads and move here.
class KVUploadViewController : public KVViewController,
                               public platform::ui::TableViewDataSource,
                               public platform::ui::TableViewDelegate,
                               public platform::ui::GestureRecognizerDelegate,
                               public KVFileTransmitDelegate {
public:
    struct Outlets {
        std::shared_ptr<platform::ui::TableView> tableView;
        std::weak_ptr<platform::ui::View> navigBarView;
        std::weak_ptr<platform::ui::Button> backButton;
        std::weak_ptr<platform::ui::Button> clearButton;
        std::weak_ptr<platform::ui::Label> titleLabel;
        std::weak_ptr<platform::ui::View> toolBarView;
        std::weak_ptr<platform::ui::Button> deleteFileButton;
        std::weak_ptr<platform::ui::Button> openFileButton;
    };

    explicit KVUploadViewController(KVScreenEnvironment environment = {});
    ~KVUploadViewController() override;

    Outlets& outlets() { return outlets_; }
    const std::vector<KVSendFileInfoPtr>& uploadInfos() const { return uploadInfos_; }
    size_t selectedCount() const { return selectedCount_; }
    size_t longPressSelectedRow() const { return longPressSelectedRow_; }
    // The cell of a row when it is on screen.
    std::shared_ptr<KVUploadFileCell> cellAtRow(size_t row) const;

    // Screen life.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // User actions.
    void didTapCellAtIndexPath(const platform::ui::IndexPath& indexPath);
    // The pause/start button of the row under the touch.
    void accessoryButtonTapped(const platform::ui::TouchEvent* event);
    void accessoryButtonTappedAtRow(size_t row);
    void handleLongPress(platform::ui::GestureRecognizer& recognizer);
    void menuItemDeleteAction();
    void menuItemOpenAction();
    void deleteFileButtonDidClicked();
    void openFileButtonDidClicked();
    void clearButtonDidClicked();
    void backButtonDidClicked();

    // The engine's reports (any thread).
    void onRequestTimeout(const KVTransmitFileInfoPtr& info) override;
    void onRequestFail(const KVTransmitFileInfoPtr& info, const std::optional<std::string>& reason) override;
    void onTransmitFail(const KVTransmitFileInfoPtr& info, const std::string& reason) override;
    void onTransmitSuccess(const KVTransmitFileInfoPtr& info) override;
    // Not taken: the index names a position in the engine's list, so the record comes instead (below).
    bool onTransmitProgressUpdatedAtIndex(size_t index) override;
    void onTransmitProgressUpdated(const KVSendFileInfoPtr& info) override;
    void onDeleteFileResult(int32_t type, size_t index, const std::optional<KVError>& error) override;
    void onOpenFileResult(int32_t type, const std::optional<KVError>& error) override;

    // The table.
    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                           const platform::ui::IndexPath& indexPath) override;
    double heightForRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;
    void willDisplayCell(platform::ui::TableView& table, platform::ui::TableViewCell& cell,
                         const platform::ui::IndexPath& indexPath) override;
    void didSelectRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;
    void didDeselectRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;

private:
    std::shared_ptr<KVUploadViewController> self();
    // The row showing this very record.
    std::optional<size_t> rowOf(const KVTransmitFileInfo* info) const;
    // Has the record's thumbnail made off the main thread (once), then shows it in its row.
    void makeThumbnail(const KVSendFileInfoPtr& info);
    // The record's row (if on screen) shows its state again; on the main thread.
    void updateCellState(const KVTransmitFileInfoPtr& info);
    // Every row on screen is filled again from its record.
    void refreshVisibleRows();
    void showErrorMsg(const std::string& text);
    void setSelectedCount(size_t count);
    // Rows whose records the engine no longer lists go (the display confirmed their delete).
    void removeRowsNotIn(const std::vector<KVSendFileInfoPtr>& engineList);
    // The long-pressed record, when it still has a row.
    KVSendFileInfoPtr longPressedRecord();

    KVScreenEnvironment env_;
    Outlets outlets_;
    std::shared_ptr<KVFileTransmitManager> fileTransmitManager_;
    std::vector<KVSendFileInfoPtr> uploadInfos_;
    size_t selectedCount_ = 0;
    size_t longPressSelectedRow_ = 0;
    std::weak_ptr<KVSendFileInfo> longPressedRecord_;
    std::vector<platform::ui::MenuItem> finishMenuItems_;
    std::vector<platform::ui::MenuItem> unfinishMenuItems_;
    std::shared_ptr<platform::ui::LongPressGestureRecognizer> longPress_;
    // Where the rows' thumbnails are made, and the records waiting for theirs.
    std::shared_ptr<platform::foundation::OperationQueue> thumbnailQueue_;
    std::unordered_set<const KVSendFileInfo*> thumbnailsAsked_;
    // The error notice on screen, which the next error reuses.
    std::weak_ptr<platform::ui::Notice> errorMsgHud_;
};
