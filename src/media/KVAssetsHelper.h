#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/KVError.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Image.h"
#include "platform/photos/PhotoLibrary.h"

inline constexpr const char* KVAlbumErrorDomain = "AlbumErrorDomain";

// The app's access to the photo library: one library object for the process, the library-changed flag,
// the app's own album "Kavelin" once known, the whole-library enumeration into photos and videos, the
// lookup of an item by URL, and saving a picture into the saved photos and the album. Answers come where
// the library delivers them; nothing here adds a hop.
class KVAssetsHelper : public std::enable_shared_from_this<KVAssetsHelper> {
public:
    using AssetPtr = std::shared_ptr<platform::photos::Asset>;
    using GroupPtr = std::shared_ptr<platform::photos::AssetsGroup>;
    using AllAssetsCompletion =
        std::function<void(GroupPtr savedPhotosGroup, GroupPtr photoStreamGroup, std::vector<AssetPtr> photos,
                           std::vector<AssetPtr> photoStreamItems, std::vector<AssetPtr> videos)>;
    using ErrorBlock = std::function<void(const KVError& error)>;
    using AssetBlock = std::function<void(AssetPtr asset)>;
    using WriteCompletion = std::function<void(AssetPtr asset, std::optional<KVError> error)>;

    // The app's album.
    static constexpr const char* kAlbumName = "Kavelin";

    // The process-wide helper over platform::photos::FolderPhotoLibrary::shared().
    static KVAssetsHelper& sharedInstance();
    static std::shared_ptr<KVAssetsHelper> create(
        std::shared_ptr<platform::photos::AssetsLibrary> library,
        platform::foundation::NotificationCenter& center = platform::foundation::NotificationCenter::defaultCenter());

    // Set when the library reported a change; cleared by the group query that drops its cache.
    bool isAssetLibraryChanged() const { return assetLibraryChanged_->load(); }
    void setAssetLibraryChanged(bool changed) { assetLibraryChanged_->store(changed); }
    void receivedALAssetLibraryDidChangedNotification() { assetLibraryChanged_->store(true); }

    const std::shared_ptr<platform::photos::AssetsLibrary>& assetsLibrary() const { return library_; }
    GroupPtr kavelinGroupAlbum() const;

    // Every item of the library, into photos and videos (photo-stream groups apart). The error block may
    // be empty.
    void getAllAssetsUsingCompletionBlock(AllAssetsCompletion completion, ErrorBlock errorBlock);
    // The library's lookup, unchanged: success with the item (null when there is none) or failure.
    void getAssetWithURL(const std::string& url, AssetBlock success, ErrorBlock failure);
    // Saves the picture into the saved photos, then into the app's album. A null image fails at once, on
    // the caller's thread.
    void writeImageToAlbum(platform::graphics::ImagePtr image, WriteCompletion completion);
    // Finds the app's album by name, or makes it; the result is only kept.
    void checkKavelinGroupAlbumWithError(ErrorBlock errorBlock);
    // Every photo of every group.
    void getImageAssetsUsingBlock(std::function<void(std::vector<AssetPtr> assets)> block);

    // The error handed on for one the library reported: access refusals become "AlbumErrorDomain" errors
    // with the access-denied text; the rest pass unchanged.
    static KVError mapLibraryError(const KVError& error);

    // Use create().
    KVAssetsHelper(std::shared_ptr<platform::photos::AssetsLibrary> library,
                   platform::foundation::NotificationCenter& center);

private:
    void setKavelinGroupAlbum(GroupPtr album);

    const std::shared_ptr<platform::photos::AssetsLibrary> library_;
    // Shared with the change observer, which may still be running on the library's thread while the
    // helper goes.
    const std::shared_ptr<std::atomic<bool>> assetLibraryChanged_ = std::make_shared<std::atomic<bool>>(false);
    platform::foundation::ObserverToken changedObserver_;
    mutable std::mutex albumMutex_;
    GroupPtr kavelinGroupAlbum_;
};
