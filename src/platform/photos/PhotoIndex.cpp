/*
 * Keeps an in-memory index of the library's media files, both per folder and by file identity, and
 * keeps it current from the folder watcher's batches. Every reader first calls sync, which flushes
 * the watcher so that pending batches pass through apply, and reads everything again through
 * rescanLocked when there was no first read yet, changes were lost, or nothing is watched. Single
 * changes go through refreshEntryLocked or refreshFolderLocked, which take old items out of
 * byIdentity_ before adding new ones, so the two maps stay in step. itemFor reuses items and
 * thumbnail slots of unchanged versions. Methods named Locked expect mutex_ held exclusively.
 */
#include "platform/photos/PhotoIndex.h"

#include <algorithm>
#include <optional>

#include "platform/foundation/Files.h"
#include "platform/photos/Thumbnails.h"

namespace platform::photos {

namespace fs = std::filesystem;

namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An empty name counts as hidden, so both fileAt and the album listing skip it.
bool isHiddenName(const std::string& name) { return name.empty() || name[0] == '.'; }

// A regular file of a known kind (not a link, not hidden); nullopt otherwise.
std::optional<PhotoFile> fileAt(const fs::path& folder, const std::string& name) {
    if (isHiddenName(name)) return std::nullopt;
    const AssetType type = assetTypeOfName(name);
    if (type == AssetType::Unknown) return std::nullopt;
    fs::path path = folder / name;
    const auto status = fileStatusAt(path);
    // A missing entry, or a folder whose name ends like a picture's, is not indexed.
    if (!status || !status->regular) return std::nullopt;
    PhotoFile file;
    file.path = std::move(path);
    file.folder = folder;
    file.name = name;
    file.type = type;
    file.identity = status->identity;
    file.size = status->size;
    file.date = status->modified;
    return file;
}

// The album folders: folders directly inside the root, not hidden, not links.
std::vector<fs::path> albumFoldersOnDisk(const fs::path& root) {
    std::vector<fs::path> albums;
    std::error_code code;
    // An error ends the loop, so an unreadable root yields no albums rather than a failure.
    for (fs::directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
        if (isHiddenName(it->path().filename().string())) continue;
        std::error_code kind;
        // is_symlink is checked first because is_directory follows links, and a link to a folder
        // must not become an album.
        if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
        albums.push_back(it->path());
    }
    return albums;
}

}  // namespace

AssetType assetTypeOfName(const std::string& name) {
    static const char* const pictures[] = {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".heic", ".webp"};
    static const char* const videos[] = {".mp4", ".m4v", ".mov", ".avi", ".mkv", ".3gp", ".webm"};
    // The extension is lowercased, so "IMG.JPG" is a Photo. The name ".jpg" alone has no extension
    // and is Unknown.
    const std::string extension = lowercase(fs::path(name).extension().string());
    if (extension.empty()) return AssetType::Unknown;
    for (const char* known : pictures)
        if (extension == known) return AssetType::Photo;
    for (const char* known : videos)
        if (extension == known) return AssetType::Video;
    return AssetType::Unknown;
}

graphics::ImagePtr ThumbnailSlot::thumbnail(const PhotoFile& file) {
    std::lock_guard lock(mutex_);
    // made_ is set before the attempt, so a failed decode is not retried and later calls answer
    // null. The mutex is held while decoding, so concurrent callers wait instead of decoding
    // twice.
    if (!made_) {
        made_ = true;
        std::optional<graphics::Image> image;
        if (file.type == AssetType::Photo) {
            image = pictureThumbnail(file.path);
        } else if (file.type == AssetType::Video) {
            if (auto frame = videoFirstFrame(file.path, kThumbnailSide)) image = squareThumbnail(*frame);
        }
        if (image) image_ = graphics::makeImage(std::move(*image));
    }
    return image_;
}

PhotoIndex::PhotoIndex(fs::path root, std::function<void()> changed) : root_(std::move(root)) {
    // Watching starts before the first read, so that nothing changed in between is missed.
    watcher_ = std::make_unique<FolderWatcher>(
        root_, [this](const FolderChangeBatch& batch) { apply(batch); }, std::move(changed));
}

// The watcher goes first: its thread applies changes to this index until it has ended.
PhotoIndex::~PhotoIndex() { watcher_.reset(); }

bool PhotoIndex::isWatching() const { return watcher_ && watcher_->isRunning(); }

void PhotoIndex::sync() {
    const bool watching = isWatching();
    // flush runs apply on this thread, and apply takes the exclusive lock, so it must run before
    // mutex_ is taken here, or it would deadlock.
    if (watching) watcher_->flush();
    {
        std::shared_lock lock(mutex_);
        // Common case: already current, answered under the shared lock only.
        if (watching && scanned_ && !lostChanges_) return;
    }
    std::unique_lock lock(mutex_);
    // Checked again under the exclusive lock, because another reader may have rescanned in
    // between. Without this check, both readers would read everything.
    if (!watching || !scanned_ || lostChanges_) rescanLocked();
}

void PhotoIndex::apply(const FolderChangeBatch& batch) {
    std::unique_lock lock(mutex_);
    // Batches before the first read are dropped: that read starts after watching began, so it sees
    // their effect.
    if (!scanned_) return;  // the first read reads everything
    if (batch.overflowed) {
        lostChanges_ = true;  // the next read reads everything again
        return;
    }
    for (const auto& change : batch.changes) {
        // Any change of a folder in the root (created, removed, renamed) reads that album whole.
        // Changes inside folders that are not indexed, such as hidden ones, are ignored.
        if (change.folder == root_ && change.isFolder) {
            refreshFolderLocked(root_ / change.name);
        } else if (folders_.count(change.folder) != 0) {
            refreshEntryLocked(change.folder, change.name);
        }
    }
}

void PhotoIndex::rescanLocked() {
    ++fullScans_;
    // The old map is kept in before, so that unchanged files keep their items and thumbnails.
    std::map<fs::path, Folder> before;
    before.swap(folders_);
    byIdentity_.clear();
    // folders_[root_] creates the root's entry even when it is empty, so itemsOf(root) answers and
    // albums() can leave it out.
    scanFolderLocked(root_, folders_[root_], before);
    for (const auto& album : albumFoldersOnDisk(root_)) scanFolderLocked(album, folders_[album], before);
    scanned_ = true;
    lostChanges_ = false;
}

void PhotoIndex::scanFolderLocked(const fs::path& folder, Folder& into, const std::map<fs::path, Folder>& before) {
    const auto previousFolder = before.find(folder);
    std::error_code code;
    // A listing error leaves the folder indexed but empty.
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        auto file = fileAt(folder, name);
        if (!file) continue;
        IndexedPhotoPtr previous;
        if (previousFolder != before.end()) {
            if (auto found = previousFolder->second.find(name); found != previousFolder->second.end())
                previous = found->second;
        }
        auto item = itemFor(std::move(*file), previous);
        into[name] = item;
        addLocked(item);
    }
}

IndexedPhotoPtr PhotoIndex::itemFor(PhotoFile file, const IndexedPhotoPtr& previous) const {
    // Same version at the same path: the very same object is returned, so callers holding it keep
    // a current pointer.
    if (previous && previous->file.isSameVersion(file) && previous->file.path == file.path) return previous;
    std::shared_ptr<ThumbnailSlot> slot;
    // Same version under another path: a new item that shares the slot.
    if (previous && previous->file.isSameVersion(file)) slot = previous->thumbnail;
    if (!slot) {
        // Another link of this version, such as the same hard-linked file in the root and in an
        // album, lends its slot. During a rescan, only items already added in this scan can be
        // found.
        if (auto links = byIdentity_.find(file.identity); links != byIdentity_.end()) {
            for (const auto& link : links->second) {
                if (link->file.isSameVersion(file)) {
                    slot = link->thumbnail;
                    break;
                }
            }
        }
    }
    // A rewritten file (its size or time changed) gets a fresh slot, so its old thumbnail is not
    // shown.
    if (!slot) slot = std::make_shared<ThumbnailSlot>();
    return std::make_shared<const IndexedPhoto>(IndexedPhoto{std::move(file), std::move(slot)});
}

void PhotoIndex::addLocked(const IndexedPhotoPtr& item) { byIdentity_[item->file.identity].push_back(item); }

void PhotoIndex::removeLocked(const IndexedPhotoPtr& item) {
    auto links = byIdentity_.find(item->file.identity);
    if (links == byIdentity_.end()) return;
    // Removal compares pointers, so the item must be the exact object that was added.
    std::erase(links->second, item);
    // Empty lists are dropped, so identities of deleted files do not pile up.
    if (links->second.empty()) byIdentity_.erase(links);
}

void PhotoIndex::refreshEntryLocked(const fs::path& folder, const std::string& name) {
    auto found = folders_.find(folder);
    if (found == folders_.end()) return;
    Folder& items = found->second;
    IndexedPhotoPtr previous;
    if (auto it = items.find(name); it != items.end()) {
        previous = it->second;
        // The old item leaves byIdentity_ before itemFor runs, so its stale entry is not left
        // behind. It is still passed along as previous.
        removeLocked(previous);
        items.erase(it);
    }
    // A gone or no-longer-media file stays removed. For example, renaming "a.jpg" to "a.txt" drops
    // "a.jpg", and fileAt rejects "a.txt".
    if (auto file = fileAt(folder, name)) {
        auto item = itemFor(std::move(*file), previous);
        items[name] = item;
        addLocked(item);
    }
}

bool PhotoIndex::isAlbumFolder(const fs::path& folder) const {
    // Only direct children of the root qualify: "root/a/b" gives false.
    if (folder.parent_path() != root_ || isHiddenName(folder.filename().string())) return false;
    std::error_code code;
    return !fs::is_symlink(folder, code) && fs::is_directory(folder, code);
}

void PhotoIndex::refreshFolderLocked(const fs::path& folder) {
    std::map<fs::path, Folder> before;
    if (auto found = folders_.find(folder); found != folders_.end()) {
        // Old items leave byIdentity_ before the folder is read again, so they are not listed
        // twice. They move into before so that unchanged files are reused.
        for (const auto& entry : found->second) removeLocked(entry.second);
        before.emplace(folder, std::move(found->second));
        folders_.erase(found);
    }
    // A removed folder, or one renamed away, stays out of folders_.
    if (isAlbumFolder(folder)) scanFolderLocked(folder, folders_[folder], before);
}

void PhotoIndex::refreshEntry(const fs::path& folder, const std::string& name) {
    std::unique_lock lock(mutex_);
    // Before the first read nothing is done; that read will see the entry anyway.
    if (scanned_) refreshEntryLocked(folder, name);
}

void PhotoIndex::refreshFolder(const fs::path& folder) {
    std::unique_lock lock(mutex_);
    if (scanned_) refreshFolderLocked(folder);
}

IndexedPhotoPtr PhotoIndex::find(const FileIdentity& identity) {
    sync();
    std::vector<IndexedPhotoPtr> candidates;
    {
        std::shared_lock lock(mutex_);
        // The list is copied so the lock is released before sorting and disk checks.
        if (auto links = byIdentity_.find(identity); links != byIdentity_.end()) candidates = links->second;
    }
    // The saved photos first, then the albums by name.
    std::sort(candidates.begin(), candidates.end(), [this](const IndexedPhotoPtr& a, const IndexedPhotoPtr& b) {
        const bool aRoot = a->file.folder == root_;
        const bool bRoot = b->file.folder == root_;
        // For example: root/x.jpg, then root/A/x.jpg, then root/B/x.jpg.
        return aRoot != bRoot ? aRoot : a->file.path < b->file.path;
    });
    for (const auto& candidate : candidates) {
        // The index follows the watcher; the disk has the last word (a change may have come since).
        const PhotoFile& file = candidate->file;
        if (auto status = fileStatusAt(file.path); status && status->regular && status->identity == identity &&
                                                   status->size == file.size && status->modified == file.date) {
            // A matching candidate outside the root by isPathInside is skipped, not refreshed.
            if (foundation::isPathInside(root_, file.path)) return candidate;
            continue;
        }
        std::unique_lock lock(mutex_);
        // The entry disagrees with the disk, so it is read again and then looked up afresh,
        // because it may have been replaced or removed.
        refreshEntryLocked(file.folder, file.name);
        auto folder = folders_.find(file.folder);
        if (folder == folders_.end()) continue;
        auto now = folder->second.find(file.name);
        // The refreshed item is answered only while it still has the asked identity.
        if (now != folder->second.end() && now->second->file.identity == identity &&
            foundation::isPathInside(root_, now->second->file.path)) {
            return now->second;
        }
    }
    return nullptr;
}

std::vector<IndexedPhotoPtr> PhotoIndex::itemsOf(const fs::path& folder) {
    sync();
    std::vector<IndexedPhotoPtr> items;
    {
        std::shared_lock lock(mutex_);
        auto found = folders_.find(folder);
        if (found == folders_.end()) return items;
        items.reserve(found->second.size());
        for (const auto& entry : found->second) items.push_back(entry.second);
    }
    std::sort(items.begin(), items.end(), [](const IndexedPhotoPtr& a, const IndexedPhotoPtr& b) {
        // Name breaks ties between equal times, so the order is the same on every call.
        return a->file.date != b->file.date ? a->file.date < b->file.date : a->file.name < b->file.name;
    });
    return items;
}

std::vector<fs::path> PhotoIndex::albums() {
    sync();
    std::vector<fs::path> albums;
    std::shared_lock lock(mutex_);
    for (const auto& entry : folders_)
        if (entry.first != root_) albums.push_back(entry.first);
    return albums;  // the map's order: by name, as they share a parent
}

}  // namespace platform::photos
