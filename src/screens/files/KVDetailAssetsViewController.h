#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/KVFileInfoStore.h"
#include "media/KVLocalGroupInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Notice.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/navigation/KVViewController.h"

class KVThumbnailLoader;

// How long the grid's error notice stays.
inline constexpr double KVDetailAssetsNoticeDuration = 1.5;

// The photo grid of one group: the user marks any number of items and presses Upload, which hands them to
// the transfer engine and shows the upload list. Pictures are made for the cells on screen only, at their
// size (KVThumbnailLoader). The grid reloads with fresh, unmarked records when the app becomes active after
// the library changed. Main thread only.
class KVDetailAssetsViewController : public KVViewController,
                                     public platform::ui::CollectionViewDataSource,
                                     public platform::ui::CollectionViewDelegate {
public:
    struct Outlets {
        std::weak_ptr<platform::ui::Button> backButton;
        std::weak_ptr<platform::ui::Label> titleLabel;
        std::weak_ptr<platform::ui::View> navigBarView;
        std::shared_ptr<platform::ui::CollectionView> detailAssetsCollectionView;
        std::weak_ptr<platform::ui::View> toolBarView;
        std::weak_ptr<platform::ui::Button> uploadButton;
        std::weak_ptr<platform::ui::Button> jumpToUploadListButton;
    };

    explicit KVDetailAssetsViewController(KVScreenEnvironment environment = {});

    Outlets& outlets() { return outlets_; }
    const KVLocalGroupInfoPtr& groupInfo() const { return groupInfo_; }
    // Set by the group list before the grid shows.
    void setGroupInfo(KVLocalGroupInfoPtr group) { groupInfo_ = std::move(group); }
    const std::optional<std::vector<KVLocalFileInfoPtr>>& detailInfos() const { return detailInfos_; }
    int64_t selectedCount() const { return selectedCount_; }
    const std::shared_ptr<KVThumbnailLoader>& thumbnailLoader() const { return loader_; }

    // Screen life.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void receivedApplicationDidBecomActiveNotification(const platform::foundation::Notification& notification);
    void checkAssetLibraryChanged();
    void showHudWithErrorMessage(const std::string& text);
    void onBackButtonPressed();
    void uploadButtonPressed();
    // The upload list, where the uploads sent so far are.
    void jumpToUploadListButtonPressed();
    // Marks or unmarks the item (an index outside the records does nothing).
    void didTapOnCellAtIndexPath(const platform::ui::IndexPath& indexPath);

    // The grid.
    long numberOfItems(platform::ui::CollectionView& view, long section) override;
    std::shared_ptr<platform::ui::CollectionViewCell> cellForItem(platform::ui::CollectionView& view,
                                                                 const platform::ui::IndexPath& indexPath) override;
    void didSelectItem(platform::ui::CollectionView& view, const platform::ui::IndexPath& indexPath) override;
    void didDeselectItem(platform::ui::CollectionView& view, const platform::ui::IndexPath& indexPath) override;

private:
    std::shared_ptr<KVDetailAssetsViewController> self();
    const KVLocalFileInfoPtr* recordAt(long item) const;
    // Item size and the pictures' size for the grid's width.
    void layoutGrid();
    void pushUploadList();

    KVScreenEnvironment env_;
    Outlets outlets_;
    KVLocalGroupInfoPtr groupInfo_;
    std::optional<std::vector<KVLocalFileInfoPtr>> detailInfos_;
    int64_t selectedCount_ = 0;
    std::shared_ptr<KVThumbnailLoader> loader_;
    double laidOutWidth_ = 0;
    std::weak_ptr<platform::ui::Notice> spinner_;
    platform::foundation::ObserverToken activeObserver_;
};
