#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/KVAssetsHelper.h"
#include "media/KVLocalFileInfo.h"
#include "media/KVLocalGroupInfo.h"
#include "platform/foundation/KVError.h"

// What the photo picker shows: the camera-roll group (the photos, when the library has saved photos) and
// the video group (when there are videos), each with its records; cached until the library changes. Also
// turns library items into records and saves pictures, answering with the saved item's record.
class KVFileInfoStore : public std::enable_shared_from_this<KVFileInfoStore> {
public:
    using GroupList = std::vector<KVLocalGroupInfoPtr>;
    using GroupsBlock = std::function<void(std::optional<GroupList> groups, std::optional<KVError> error)>;
    using WriteCompletion = std::function<void(KVLocalFileInfoPtr fileInfo, std::optional<KVError> error)>;

    // The process-wide store over KVAssetsHelper::sharedInstance().
    static KVFileInfoStore& sharedInstance();
    static std::shared_ptr<KVFileInfoStore> create(std::shared_ptr<KVAssetsHelper> assetsHelper);

    // The picker's groups: at once on the caller's thread from the cache, else after an enumeration started
    // from the global queue (the answer then comes where the library delivers it). The list is a copy;
    // its groups and records are the cached objects.
    void getLocalGroupsWithBlock(GroupsBlock block);
    // A record of the item; null for no item.
    static KVLocalFileInfoPtr getLocalFileInfoWithAsset(const KVAssetsHelper::AssetPtr& asset);
    static void convertAssets(const std::vector<KVAssetsHelper::AssetPtr>& assets,
                              std::vector<KVLocalFileInfoPtr>& fileInfos);
    // Saves the picture; answers the saved item's record (also together with an error when the picture
    // reached the saved photos but not the album), or no record and the error.
    void writeImageToAlbum(platform::graphics::ImagePtr image, WriteCompletion completion);
    // The record of the item at the URL; null when the lookup failed or found nothing.
    void getLocalFileInfo(const std::string& url, std::function<void(KVLocalFileInfoPtr fileInfo)> completion);
    // Every photo of the library as records; built once per run.
    void getImageFileInfosUsingBlock(std::function<void(std::vector<KVLocalFileInfoPtr> fileInfos)> block);

    const std::shared_ptr<KVAssetsHelper>& assetsHelper() const { return assetsHelper_; }

    // Use create().
    explicit KVFileInfoStore(std::shared_ptr<KVAssetsHelper> assetsHelper);

private:
    const std::shared_ptr<KVAssetsHelper> assetsHelper_;
    std::mutex mutex_;
    std::optional<std::vector<KVLocalFileInfoPtr>> imageFileInfos_;
    std::optional<GroupList> assetsGroups_;
};
