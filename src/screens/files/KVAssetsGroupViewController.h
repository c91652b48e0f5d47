#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/KVFileInfoStore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Notice.h"
#include "platform/ui/TableView.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/navigation/KVViewController.h"

// How long the group list's error notice stays.
inline constexpr double KVAssetsGroupNoticeDuration = 2.5;
// The segue from a group to its grid.
inline constexpr const char* KVAssetsGroupToDetailSegue = "AssetsGroupToDetailAssets";

// The start of the upload flow: the photo library's groups (the camera roll with every photo, the videos),
// one row each with its poster, name and count. A group opens its photo grid; the upload-list button shows
// the uploads. The groups are asked for on every appearance (the store answers from its cache unless the
// library changed) and again when the app becomes active after the library changed. Main thread only.
class KVAssetsGroupViewController : public KVViewController,
                                    public platform::ui::TableViewDataSource,
                                    public platform::ui::TableViewDelegate {
public:
    struct Outlets {
        std::shared_ptr<platform::ui::TableView> tableView;
        std::weak_ptr<platform::ui::View> navgBarView;
        std::weak_ptr<platform::ui::View> toolBarView;
        std::weak_ptr<platform::ui::Button> backButton;
        std::weak_ptr<platform::ui::Button> uploadListButton;
        std::weak_ptr<platform::ui::Label> titleLabel;
    };

    explicit KVAssetsGroupViewController(KVScreenEnvironment environment = {});

    Outlets& outlets() { return outlets_; }
    // The groups shown; none until the library first answered.
    const std::optional<KVFileInfoStore::GroupList>& localGroupInfos() const { return localGroupInfos_; }

    // Screen life.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void prepareForSegue(const platform::ui::Segue& segue, const std::any& sender) override;

    void receivedApplicationDidBecomActiveNotification(const platform::foundation::Notification& notification);
    void checkAssetLibraryChanged();
    void showHudWithErrorMessage(const std::string& text);
    void onBackPressed();
    // The upload list, where the uploads sent so far are.
    void uploadListButtonPressed();

    // The table.
    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                           const platform::ui::IndexPath& indexPath) override;
    double heightForRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;
    void willDisplayCell(platform::ui::TableView& table, platform::ui::TableViewCell& cell,
                         const platform::ui::IndexPath& indexPath) override;
    void didSelectRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;

private:
    std::shared_ptr<KVAssetsGroupViewController> self();
    // Shows the spinner and asks the store; the answer is applied on the main thread.
    void requestGroups(bool logCount);
    void applyGroups(std::optional<KVFileInfoStore::GroupList> groups, std::optional<KVError> error, bool logCount);

    KVScreenEnvironment env_;
    Outlets outlets_;
    std::optional<KVFileInfoStore::GroupList> localGroupInfos_;
    std::weak_ptr<platform::ui::Notice> spinner_;
    platform::foundation::ObserverToken activeObserver_;
};
