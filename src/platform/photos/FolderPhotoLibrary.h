#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/photos/PhotoIndex.h"
#include "platform/photos/PhotoLibrary.h"

namespace platform::photos {

// The photo library on Linux: a folder of pictures and videos. The files directly in the folder are the
// saved photos; each folder inside it is an album (the app's own album "Kavelin" among them). An item in
// an album that is also among the saved photos is the same file, hard-linked, so it has one URL.
//
// URLs are opaque ("kvphotos://asset/<device>-<inode>-<birth time>" in hex; the modification time where
// the file system keeps no birth time) and resolve only to regular files of the library's folders: a file
// that later takes over a deleted item's inode is not that item; symbolic links, hidden files and files of
// unknown kinds are not items. The folders are kept as an index (PhotoIndex), so that a URL resolves and
// an item's thumbnail is made once, whatever the size of the library. Every operation runs on the
// library's own serial queue and answers there. Changes made by anyone to the folders are reported with
// kPhotoLibraryChangedNotification (inotify).
class FolderPhotoLibrary final : public AssetsLibrary, public std::enable_shared_from_this<FolderPhotoLibrary> {
public:
    // The group of the files directly in the folder.
    static constexpr const char* kSavedPhotosName = "Saved Photos";
    static constexpr const char* kURLPrefix = "kvphotos://asset/";

    // The process-wide library over defaultRootPath(), made on first use.
    static std::shared_ptr<FolderPhotoLibrary> shared();
    // $KAVELIN_PHOTO_LIBRARY when set; else the user's pictures folder ($XDG_PICTURES_DIR, else
    // ~/Pictures).
    static std::filesystem::path defaultRootPath();

    // A library over `root`, made when missing; watches it for changes. The center must outlive the
    // library, which pending answers keep alive until they have been given.
    static std::shared_ptr<FolderPhotoLibrary> create(
        std::filesystem::path root,
        foundation::NotificationCenter& center = foundation::NotificationCenter::defaultCenter());
    ~FolderPhotoLibrary() override;

    const std::filesystem::path& rootPath() const { return root_; }

    // While set, every operation fails with this code (PhotoLibraryAccessUserDeniedError or
    // PhotoLibraryAccessGloballyDeniedError), as when the user has refused the app its photos.
    void setAccessDenied(std::optional<long> code);
    // Whether the change watcher runs (it may fail to start where inotify is not available; the folders
    // are then read whole for every operation).
    bool isWatching() const;
    // How many times the folders were read whole (for tests and diagnostics).
    size_t fullScanCount() const;

    // --- AssetsLibrary
    void enumerateGroups(unsigned types, GroupBlock block, FailureBlock failure) override;
    void assetForURL(const std::string& url, AssetResultBlock result, FailureBlock failure) override;
    void writeImageToSavedPhotosAlbum(const graphics::Image& image, graphics::ImageOrientation orientation,
                                      WriteCompletion completion) override;
    void addAssetsGroupAlbum(const std::string& name, GroupResultBlock result, FailureBlock failure) override;

    // Synchronous forms for the library's own groups and for tests: the item at the URL, or null.
    std::shared_ptr<Asset> resolveURL(const std::string& url) const;

    // Use create().
    FolderPhotoLibrary(std::filesystem::path root, foundation::NotificationCenter& center);

private:
    std::optional<KVError> accessError() const;
    void postChanged();

    const std::filesystem::path root_;
    foundation::NotificationCenter& center_;
    // Used with barriers only: one operation at a time, on the global queue's workers.
    const std::shared_ptr<foundation::ConcurrentQueue> queue_;
    std::atomic<long> deniedCode_{0};
    std::mutex writeMutex_;  // one save at a time, so that two saves never pick the same name
    std::shared_ptr<PhotoIndex> index_;  // shared with the groups handed out
};

}  // namespace platform::photos
