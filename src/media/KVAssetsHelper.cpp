/*
 * Gives the app its photo-library operations over one AssetsLibrary: listing every group's items
 * sorted into photos, videos and photo-stream items, finding an item by URL, saving a picture and
 * then adding it to the app's album, and finding or making that album. Each operation is a chain
 * of the library's callbacks. Group enumeration calls its block once per group, and the code takes
 * a null group as the end, where the collected results are delivered. The album, once found or
 * made, is cached under albumMutex_ and reused by later saves. Callbacks hold the helper weakly,
 * and library errors pass through mapLibraryError.
 */
#include "media/KVAssetsHelper.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/KVLog.h"
#include "platform/photos/FolderPhotoLibrary.h"

using platform::foundation::Bundle;
using namespace platform::photos;

// The shared_ptr is kept, not just the object, so that weak_from_this in the save and album chains
// and shared_from_this in KVFileInfoStore::sharedInstance work on this instance.
KVAssetsHelper& KVAssetsHelper::sharedInstance() {
    // Made once and never destroyed: library answers may arrive until the process ends.
    static auto* instance = new std::shared_ptr<KVAssetsHelper>(create(FolderPhotoLibrary::shared()));
    return **instance;
}

std::shared_ptr<KVAssetsHelper> KVAssetsHelper::create(std::shared_ptr<AssetsLibrary> library,
                                                       platform::foundation::NotificationCenter& center) {
    return std::make_shared<KVAssetsHelper>(std::move(library), center);
}

// The observer captures the shared flag rather than this, so a notification delivered while or
// after the helper is destroyed only writes to a flag the observer still owns.
KVAssetsHelper::KVAssetsHelper(std::shared_ptr<AssetsLibrary> library, platform::foundation::NotificationCenter& center)
    : library_(std::move(library)) {
    // From any sender: whichever library changed, the cached groups are stale.
    changedObserver_ = center.addObserver(kPhotoLibraryChangedNotification,
                                          [changed = assetLibraryChanged_](const auto&) { changed->store(true); });
}

// Locked because the album is set from library callbacks while saves read it from theirs.
KVAssetsHelper::GroupPtr KVAssetsHelper::kavelinGroupAlbum() const {
    std::lock_guard lock(albumMutex_);
    return kavelinGroupAlbum_;
}

void KVAssetsHelper::setKavelinGroupAlbum(GroupPtr album) {
    std::lock_guard lock(albumMutex_);
    kavelinGroupAlbum_ = std::move(album);
}

// Only the two access-refusal codes of the library's own domain are rewritten, and the code is
// kept: a user-denied error becomes {AlbumErrorDomain, same code, localized access-denied text}. A
// write failure, or an error from any other domain, comes back as it was.
KVError KVAssetsHelper::mapLibraryError(const KVError& error) {
    if (error.domain == kPhotoLibraryErrorDomain &&
        (error.code == PhotoLibraryAccessUserDeniedError || error.code == PhotoLibraryAccessGloballyDeniedError)) {
        return KVError{KVAlbumErrorDomain, error.code, Bundle::main().localizedString("kv_global_album_access_denied"),
                       {}};
    }
    return error;
}

void KVAssetsHelper::getAllAssetsUsingCompletionBlock(AllAssetsCompletion completion, ErrorBlock errorBlock) {
    // Shared by every call of the group block, which fills it group by group; the final call on
    // the null group moves the vectors out to the completion.
    struct Found {
        GroupPtr savedPhotos;
        GroupPtr photoStream;
        std::vector<AssetPtr> photos;
        std::vector<AssetPtr> photoStreamItems;
        std::vector<AssetPtr> videos;
    };
    auto found = std::make_shared<Found>();
    library_->enumerateGroups(
        AssetsGroupTypeAll,
        [found, completion = std::move(completion)](GroupPtr group, bool&) {
            if (!group) {
                if (completion) {
                    completion(found->savedPhotos, found->photoStream, std::move(found->photos),
                               std::move(found->photoStreamItems), std::move(found->videos));
                }
                return;
            }
            const std::string description = group->description();
            KVLog("enumerate the group size:%s", description.c_str());
            // Matched by substring of the group's description: a photo-stream group's items are
            // kept whatever their type, and none of them reach photos or videos. When several
            // groups match, the last one seen is the group reported.
            if (description.find("Photo Stream") != std::string::npos) {
                found->photoStream = group;
                if (group->numberOfAssets() > 0) {
                    group->enumerateAssets([&](std::shared_ptr<Asset> asset, size_t, bool&) {
                        if (asset) found->photoStreamItems.push_back(std::move(asset));
                    });
                }
            } else if (group->numberOfAssets() > 0) {
                group->enumerateAssets([&](std::shared_ptr<Asset> asset, size_t, bool&) {
                    if (!asset) return;
                    switch (asset->type()) {
                        case AssetType::Photo:
                            found->photos.push_back(std::move(asset));
                            break;
                        case AssetType::Video:
                            found->videos.push_back(std::move(asset));
                            break;
                        case AssetType::Unknown:
                            break;
                    }
                });
            }
            // Checked apart from the branch above, so the saved-photos group also adds its items
            // to photos, and a description holding both texts sets both groups.
            if (description.find("Saved Photos") != std::string::npos) found->savedPhotos = group;
        },
        [errorBlock = std::move(errorBlock)](const KVError& error) {
            // Enumeration failures reach the caller mapped, so access refusals arrive in the album
            // domain.
            if (errorBlock) errorBlock(mapLibraryError(error));
        });
}

void KVAssetsHelper::getAssetWithURL(const std::string& url, AssetBlock success, ErrorBlock failure) {
    library_->assetForURL(url, std::move(success), std::move(failure));
}

void KVAssetsHelper::writeImageToAlbum(platform::graphics::ImagePtr image, WriteCompletion completion) {
    // A null or empty image is refused with code 0 before the library is touched, on the caller's
    // thread.
    if (!image || image->isEmpty()) {
        if (completion) completion(nullptr, KVError{KVAlbumErrorDomain, 0, "The image to be written is nil", {}});
        return;
    }
    // Boxed once so that the copies of answer carried by the nested callbacks all call the same
    // stored completion.
    auto done = std::make_shared<WriteCompletion>(std::move(completion));
    auto answer = [done](AssetPtr asset, std::optional<KVError> error) {
        if (*done) (*done)(std::move(asset), std::move(error));
    };
    // Each step re-locks the helper; when it is gone, the chain stops and the completion is never
    // called.
    std::weak_ptr<KVAssetsHelper> weak = weak_from_this();
    library_->writeImageToSavedPhotosAlbum(
        *image, image->orientation(), [weak, answer](std::optional<std::string> url, std::optional<KVError> error) {
            auto self = weak.lock();
            if (!self) return;
            // No URL means the write failed: the library's error is mapped, or a write-failed
            // error is made when the library gave none.
            if (!url) {
                answer(nullptr, mapLibraryError(error.value_or(KVError{kPhotoLibraryErrorDomain,
                                                                       PhotoLibraryWriteFailedError,
                                                                       "The image was not saved", {}})));
                return;
            }
            self->library_->assetForURL(
                *url,
                [weak, answer](AssetPtr asset) {
                    auto self = weak.lock();
                    if (!self) return;
                    // The item just saved cannot be read back, so unavailable data is reported
                    // with no asset.
                    if (!asset) {
                        answer(nullptr, KVError{kPhotoLibraryErrorDomain, PhotoLibraryDataUnavailableError,
                                                "The saved image cannot be found", {}});
                        return;
                    }
                    // A known album is used directly; a failed add still hands back the saved
                    // asset, together with the localized add-failure error.
                    if (GroupPtr album = self->kavelinGroupAlbum()) {
                        if (album->addAsset(asset)) {
                            answer(asset, std::nullopt);
                        } else {
                            answer(asset, KVError{KVAlbumErrorDomain, 0,
                                                  Bundle::main().localizedString("assetshelper_add_asset_fail"), {}});
                        }
                        return;
                    }
                    // No album is known yet, so one is made under kAlbumName, cached for later
                    // saves while the helper lives, and given the asset. The caller gets the asset
                    // without an error when the album call succeeds, and with the library's
                    // unmapped error when it fails.
                    self->library_->addAssetsGroupAlbum(
                        kAlbumName,
                        [weak, answer, asset](GroupPtr group) {
                            if (auto self = weak.lock()) self->setKavelinGroupAlbum(group);
                            if (group) group->addAsset(asset);
                            answer(asset, std::nullopt);
                        },
                        [answer, asset](const KVError& error) { answer(asset, error); });
                },
                [answer](const KVError& error) { answer(nullptr, mapLibraryError(error)); });
        });
}

// Reports only failures: a found or made album is just cached for writeImageToAlbum. The error
// block is boxed so the enumeration's and the album creation's failure paths share one stored
// function.
void KVAssetsHelper::checkKavelinGroupAlbumWithError(ErrorBlock errorBlock) {
    std::weak_ptr<KVAssetsHelper> weak = weak_from_this();
    auto errors = std::make_shared<ErrorBlock>(std::move(errorBlock));
    library_->enumerateGroups(
        AssetsGroupTypeAll,
        [weak, errors](GroupPtr group, bool& stop) {
            auto self = weak.lock();
            if (!self) return;
            if (group) {
                // The first group whose name equals kAlbumName is cached and the enumeration asked
                // to stop; other groups are passed over.
                if (group->name() == kAlbumName) {
                    self->setKavelinGroupAlbum(group);
                    stop = true;
                }
                return;
            }
            // A null group marks the end of the groups, reached without a match, so the album is
            // made and cached.
            self->library_->addAssetsGroupAlbum(
                kAlbumName,
                [weak](GroupPtr made) {
                    if (auto self = weak.lock()) self->setKavelinGroupAlbum(std::move(made));
                },
                [errors](const KVError& error) {
                    if (*errors) (*errors)(error);
                });
        },
        [errors](const KVError& error) {
            if (*errors) (*errors)(error);
        });
}

// Collects photos only, from every group including photo-stream ones, and hands the block a copy
// of the list at the null group that ends enumeration.
void KVAssetsHelper::getImageAssetsUsingBlock(std::function<void(std::vector<AssetPtr>)> block) {
    auto assets = std::make_shared<std::vector<AssetPtr>>();
    library_->enumerateGroups(
        AssetsGroupTypeAll,
        [assets, block = std::move(block)](GroupPtr group, bool&) {
            if (!group) {
                if (block) block(*assets);
                return;
            }
            KVLog("enumerate the group size:%s", group->description().c_str());
            // The filter is set before counting, so numberOfAssets and the enumeration see photos
            // only, and a group holding nothing but videos is skipped.
            group->setAssetsFilter(AssetsFilter::AllPhotos);
            KVLog("before assets enumerations");
            if (group->numberOfAssets() > 0) {
                group->enumerateAssets([&](std::shared_ptr<Asset> asset, size_t, bool&) {
                    if (asset) assets->push_back(std::move(asset));
                });
            }
            KVLog("after assets enumerations");
        },
        [](const KVError&) {});  // the photo-only list reports no failure
}
