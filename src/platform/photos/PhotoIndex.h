#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/photos/FileIdentity.h"
#include "platform/photos/FolderWatcher.h"
#include "platform/photos/PhotoLibrary.h"

namespace platform::photos {

// One file of the library as it was last seen.
struct PhotoFile {
    std::filesystem::path path;
    std::filesystem::path folder;
    std::string name;
    AssetType type = AssetType::Unknown;
    FileIdentity identity;
    uint64_t size = 0;
    std::chrono::system_clock::time_point date;  // the modification time

    // The same file, unchanged since (a rewrite changes its size or time).
    bool isSameVersion(const PhotoFile& other) const {
        return identity == other.identity && size == other.size && date == other.date;
    }
};

// The kind of a file by its extension.
AssetType assetTypeOfName(const std::string& name);

// The thumbnail of one version of a file: made once, when first asked for, and shared by every item of
// that version (hard links in several albums included). A video's first picture is decoded only here.
class ThumbnailSlot {
public:
    graphics::ImagePtr thumbnail(const PhotoFile& file);

private:
    std::mutex mutex_;
    bool made_ = false;
    graphics::ImagePtr image_;
};

struct IndexedPhoto {
    PhotoFile file;
    std::shared_ptr<ThumbnailSlot> thumbnail;
};
using IndexedPhotoPtr = std::shared_ptr<const IndexedPhoto>;

// The library's folders as an index: the files directly in the root (the saved photos) and in each folder
// directly inside it (the albums), found by identity in constant time. A folder watcher keeps it current;
// every read first applies what the watcher has been told, so a change made before the read is seen by
// it. The folders are read whole only at the first read, after the kernel lost changes, or on every read
// where the folders cannot be watched. Thread-safe.
class PhotoIndex {
public:
    // Reads nothing yet. `changed` is called after the index took in a batch of changes (on the watcher's
    // thread or a reader's).
    PhotoIndex(std::filesystem::path root, std::function<void()> changed);
    ~PhotoIndex();
    PhotoIndex(const PhotoIndex&) = delete;
    PhotoIndex& operator=(const PhotoIndex&) = delete;

    const std::filesystem::path& root() const { return root_; }
    bool isWatching() const;

    // The file with this identity, checked against the disk (the saved-photos entry before any album's);
    // null when the library has none.
    IndexedPhotoPtr find(const FileIdentity& identity);
    // The items of the root or of an album, oldest first, then by name.
    std::vector<IndexedPhotoPtr> itemsOf(const std::filesystem::path& folder);
    // The album folders, by name.
    std::vector<std::filesystem::path> albums();

    // Reads one entry, or one album, again now (after the library itself wrote it).
    void refreshEntry(const std::filesystem::path& folder, const std::string& name);
    void refreshFolder(const std::filesystem::path& folder);

    // How many times the folders were read whole.
    size_t fullScanCount() const { return fullScans_.load(); }

private:
    using Folder = std::unordered_map<std::string, IndexedPhotoPtr>;

    // Applies the watcher's pending changes, and reads everything when needed.
    void sync();
    void apply(const FolderChangeBatch& batch);
    // Under the exclusive lock.
    void rescanLocked();
    void scanFolderLocked(const std::filesystem::path& folder, Folder& into,
                          const std::map<std::filesystem::path, Folder>& before);
    void refreshEntryLocked(const std::filesystem::path& folder, const std::string& name);
    void refreshFolderLocked(const std::filesystem::path& folder);
    void removeLocked(const IndexedPhotoPtr& item);
    void addLocked(const IndexedPhotoPtr& item);
    // The indexed item for the file: the one it had when unchanged, else one sharing the thumbnail of
    // another link of the same version, else a new one.
    IndexedPhotoPtr itemFor(PhotoFile file, const IndexedPhotoPtr& previous) const;
    bool isAlbumFolder(const std::filesystem::path& folder) const;

    const std::filesystem::path root_;
    std::unique_ptr<FolderWatcher> watcher_;
    std::atomic<size_t> fullScans_{0};

    mutable std::shared_mutex mutex_;
    bool scanned_ = false;
    bool lostChanges_ = false;
    std::map<std::filesystem::path, Folder> folders_;  // the root and every album
    std::unordered_map<FileIdentity, std::vector<IndexedPhotoPtr>, FileIdentityHash> byIdentity_;
};

}  // namespace platform::photos
