/*
 * Turns the assets helper's library items into file-info records and groups for the app's file
 * lists. The group list, a camera-roll group of photos plus a video group, is built on a global
 * queue and cached until the helper's library-changed flag is found set; the group query clears
 * that flag. The photo-only list is cached on first use and not rebuilt. Both caches sit under
 * mutex_ and are copied out, so callers get lists of their own. Saving and URL lookup go through
 * the helper and come back as file infos.
 */
#include "media/KVFileInfoStore.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"

using platform::foundation::Bundle;

// Relies on the helper's singleton being owned by a shared_ptr, which
// KVAssetsHelper::sharedInstance keeps.
KVFileInfoStore& KVFileInfoStore::sharedInstance() {
    // Made once and never destroyed: enumerations may answer until the process ends.
    static auto* instance =
        new std::shared_ptr<KVFileInfoStore>(create(KVAssetsHelper::sharedInstance().shared_from_this()));
    return **instance;
}

std::shared_ptr<KVFileInfoStore> KVFileInfoStore::create(std::shared_ptr<KVAssetsHelper> assetsHelper) {
    return std::make_shared<KVFileInfoStore>(std::move(assetsHelper));
}

KVFileInfoStore::KVFileInfoStore(std::shared_ptr<KVAssetsHelper> assetsHelper)
    : assetsHelper_(std::move(assetsHelper)) {}

// A null asset gives null. Name, URL path and size come only from the default representation, and
// without one they keep KVLocalFileInfo's defaults; the date and the thumbnail source are always
// set.
KVLocalFileInfoPtr KVFileInfoStore::getLocalFileInfoWithAsset(const KVAssetsHelper::AssetPtr& asset) {
    if (!asset) return nullptr;
    auto info = std::make_shared<KVLocalFileInfo>();
    if (auto representation = asset->defaultRepresentation()) {
        info->setFileName(representation->filename());
        info->setFilePath(representation->url());
        info->setFileSize(representation->size());
    }
    info->setCreationDate(asset->date());
    // Made when first shown or sent, not now: listing the library reads no picture.
    info->setThumbnailSource(asset);
    return info;
}

// Appends to fileInfos without clearing it, and skips assets that give no info.
void KVFileInfoStore::convertAssets(const std::vector<KVAssetsHelper::AssetPtr>& assets,
                                   std::vector<KVLocalFileInfoPtr>& fileInfos) {
    for (const auto& asset : assets) {
        if (auto info = getLocalFileInfoWithAsset(asset)) fileInfos.push_back(std::move(info));
    }
}

void KVFileInfoStore::getLocalGroupsWithBlock(GroupsBlock block) {
    std::optional<GroupList> cached;
    {
        std::lock_guard lock(mutex_);
        // The flag is checked and cleared under the same lock, so one caller drops the cache for
        // each reported change; a change reported later sets the flag again for the next call.
        if (assetsHelper_->isAssetLibraryChanged()) {
            assetsHelper_->setAssetLibraryChanged(false);
            assetsGroups_.reset();
        }
        cached = assetsGroups_;
    }
    // A cached list is answered at once on the caller's thread; otherwise the answer comes from
    // the enumeration.
    if (cached) {
        if (block) block(std::move(cached), std::nullopt);
        return;
    }
    auto self = shared_from_this();
    auto answer = std::make_shared<GroupsBlock>(std::move(block));
    // Two calls that both miss the cache each enumerate, and the later result overwrites the
    // cache.
    platform::foundation::globalQueue().async([self, answer] {
        self->assetsHelper_->getAllAssetsUsingCompletionBlock(
            [self, answer](KVAssetsHelper::GroupPtr savedPhotos, KVAssetsHelper::GroupPtr,
                           std::vector<KVAssetsHelper::AssetPtr> photos, std::vector<KVAssetsHelper::AssetPtr>,
                           std::vector<KVAssetsHelper::AssetPtr> videos) {
                GroupList groups;
                // The camera-roll group appears only when a saved-photos group was found, yet it
                // lists the photos of every group except photo-stream ones; photo-stream items are
                // never shown.
                if (savedPhotos) {
                    auto cameraRoll = std::make_shared<KVLocalGroupInfo>();
                    cameraRoll->groupType = KVLocalGroupTypeCameraRoll;
                    cameraRoll->groupName = Bundle::main().localizedString("filetransmit_cameraroll_name");
                    cameraRoll->posterImage = savedPhotos->posterImage();
                    convertAssets(photos, cameraRoll->localFileInfos);
                    groups.push_back(std::move(cameraRoll));
                }
                // Left out when there are no videos, so the list holds zero, one or two groups;
                // the poster is the first video's thumbnail.
                if (!videos.empty()) {
                    auto videoGroup = std::make_shared<KVLocalGroupInfo>();
                    videoGroup->groupType = KVLocalGroupTypeVideo;
                    videoGroup->groupName = Bundle::main().localizedString("filetransmit_video_name");
                    videoGroup->posterImage = videos.front()->thumbnail();
                    convertAssets(videos, videoGroup->localFileInfos);
                    groups.push_back(std::move(videoGroup));
                }
                {
                    // Published whole, once built.
                    std::lock_guard lock(self->mutex_);
                    // A copy is cached, and the built list is moved to the caller.
                    self->assetsGroups_ = groups;
                }
                if (*answer) (*answer)(std::move(groups), std::nullopt);
            },
            [answer](const KVError& error) {
                // A failure leaves the cache unset, so the next call enumerates again.
                if (*answer) (*answer)(std::nullopt, error);
            });
    });
}

void KVFileInfoStore::writeImageToAlbum(platform::graphics::ImagePtr image, WriteCompletion completion) {
    assetsHelper_->writeImageToAlbum(
        std::move(image), [completion = std::move(completion)](KVAssetsHelper::AssetPtr asset,
                                                               std::optional<KVError> error) {
            if (!completion) return;
            // A saved asset becomes a file info even when an error comes with it (the album add
            // failed), so the caller can get both.
            completion(asset ? getLocalFileInfoWithAsset(asset) : nullptr, std::move(error));
        });
}

void KVFileInfoStore::getLocalFileInfo(const std::string& url, std::function<void(KVLocalFileInfoPtr)> completion) {
    auto answer = std::make_shared<std::function<void(KVLocalFileInfoPtr)>>(std::move(completion));
    assetsHelper_->getAssetWithURL(
        url,
        [answer](KVAssetsHelper::AssetPtr asset) {
            // A lookup that finds nothing and one that fails both answer null.
            if (*answer) (*answer)(getLocalFileInfoWithAsset(asset));
        },
        [answer](const KVError&) {
            if (*answer) (*answer)(nullptr);
        });
}

void KVFileInfoStore::getImageFileInfosUsingBlock(std::function<void(std::vector<KVLocalFileInfoPtr>)> block) {
    std::optional<std::vector<KVLocalFileInfoPtr>> cached;
    {
        std::lock_guard lock(mutex_);
        cached = imageFileInfos_;
        // The first caller puts an empty list in place before enumerating, so calls made before
        // its answer get that empty list at once instead of enumerating again. This list is not
        // dropped when the library changes.
        if (!cached) imageFileInfos_.emplace();
    }
    if (cached) {
        if (block) block(std::move(*cached));
        return;
    }
    auto self = shared_from_this();
    assetsHelper_->getImageAssetsUsingBlock([self, block = std::move(block)](std::vector<KVAssetsHelper::AssetPtr> assets) {
        std::vector<KVLocalFileInfoPtr> infos;
        convertAssets(assets, infos);
        {
            std::lock_guard lock(self->mutex_);
            // Replaces the empty placeholder; when the enumeration never answers, the placeholder
            // stays.
            self->imageFileInfos_ = infos;
        }
        if (block) block(std::move(infos));
    });
}
