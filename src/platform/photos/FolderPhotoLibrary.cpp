/*
 * Implements the folder-backed photo library. It prints and parses item URLs from a FileIdentity,
 * wraps indexed files as assets whose representations open the file lazily, and exposes the root
 * and each album folder as groups. Every public operation is posted as a barrier on the library's
 * queue, checks the access-denied code first, and answers from that task. The PhotoIndex is shared
 * by the library and every group it hands out. Writes go through hard links, so an item in an
 * album and in the saved photos stays one file, and the index is refreshed by name after each
 * link.
 */
#include "platform/photos/FolderPhotoLibrary.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"
#include "platform/photos/FileIdentity.h"
#include "platform/photos/Thumbnails.h"

namespace platform::photos {

namespace fs = std::filesystem;
using graphics::ImagePtr;

namespace {

// JPEG quality of saved pictures.
constexpr double kSavedPictureQuality = 0.9;

KVError libraryError(long code, const std::string& description) {
    return KVError{kPhotoLibraryErrorDomain, code, description, {}};
}

std::string urlOf(const FileIdentity& identity) {
    // The longest text is the prefix, three 16-digit hex numbers and two dashes, well under 96
    // bytes; device 0x803, inode 0x1a2b and stamp 0x10 print as the prefix followed by
    // 803-1a2b-10.
    char text[96];
    std::snprintf(text, sizeof text, "%s%" PRIx64 "-%" PRIx64 "-%" PRIx64, FolderPhotoLibrary::kURLPrefix,
                  identity.device, identity.inode, identity.stamp);
    return text;
}

// The file a URL names; nullopt for any other text (also for the older URLs without a time, which cannot
// tell a file from a later one on the same inode).
std::optional<FileIdentity> parseURL(const std::string& url) {
    const std::string prefix = FolderPhotoLibrary::kURLPrefix;
    if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    // Accepts only lowercase digits, as PRIx64 prints them, and at most 16 of them, so the value
    // cannot overflow 64 bits; an empty field fails.
    auto hex = [](const std::string& text, uint64_t& value) {
        if (text.empty() || text.size() > 16) return false;
        value = 0;
        for (char c : text) {
            int digit = 0;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else return false;
            value = value * 16 + static_cast<uint64_t>(digit);
        }
        return true;
    };
    const std::string id = url.substr(prefix.size());
    const size_t first = id.find('-');
    // Two dashes are required; anything after the second belongs to the stamp, so a third dash
    // makes hex fail on it.
    const size_t second = first == std::string::npos ? std::string::npos : id.find('-', first + 1);
    if (second == std::string::npos) return std::nullopt;
    FileIdentity identity;
    if (!hex(id.substr(0, first), identity.device) || !hex(id.substr(first + 1, second - first - 1), identity.inode) ||
        !hex(id.substr(second + 1), identity.stamp)) {
        return std::nullopt;
    }
    return identity;
}

// Reads one indexed file through a descriptor opened on first use and kept until destruction; the
// mutex serialises getBytes, so the lazy open and the closing on a detected change never race.
class FolderRepresentation final : public AssetRepresentation {
public:
    explicit FolderRepresentation(PhotoFile entry) : entry_(std::move(entry)) {}
    ~FolderRepresentation() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::string filename() const override { return entry_.name; }
    std::string url() const override { return urlOf(entry_.identity); }
    uint64_t size() const override { return entry_.size; }

    std::optional<size_t> getBytes(uint8_t* buffer, uint64_t offset, size_t length, KVError* error) override {
        std::lock_guard lock(mutex_);
        auto fail = [&](KVError failure) -> std::optional<size_t> {
            if (error) *error = std::move(failure);
            return std::nullopt;
        };
        // The open happens once. O_NOFOLLOW refuses a symbolic link now at the path, and the open
        // descriptor is then compared by identity, so another file put under the same name is
        // refused as missing.
        if (fd_ < 0) {
            fd_ = ::open(entry_.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            // The file must still be the item the URL named.
            std::optional<FileStatus> status;
            if (fd_ >= 0) status = fileStatusOf(fd_);
            if (fd_ >= 0 && (!status || status->identity != entry_.identity)) {
                ::close(fd_);
                fd_ = -1;
                // errno is set so that the message below describes a missing item, whatever made
                // the check fail.
                errno = ENOENT;
            }
            if (fd_ < 0) return fail(libraryError(PhotoLibraryDataUnavailableError, strerror(errno)));
            // A file with the right identity can still have been truncated, rewritten or unlinked
            // since the index looked at it; that is checked once at open.
            if (auto change = changeSinceLookup()) {
                // Closed again, so that asking once more fails the same way instead of reading on.
                ::close(fd_);
                fd_ = -1;
                return fail(*change);
            }
        }
        // Reached only with an open, verified descriptor, so even an empty read fails for a
        // vanished item; reads at or past the indexed size give 0.
        if (offset >= entry_.size || length == 0) return size_t{0};
        // Bounded by the indexed size, not the current one: for size 1000, offset 900 and length
        // 4096, wanted is 100.
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, entry_.size - offset));
        size_t done = 0;
        while (done < wanted) {
            // pread leaves no file position behind, so reads at any offsets need no seek; done
            // accumulates partial reads.
            const ssize_t n = ::pread(fd_, buffer + done, wanted - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(libraryError(PhotoLibraryDataUnavailableError, strerror(errno)));
            if (n == 0) break;  // the file became shorter
            done += static_cast<size_t>(n);
        }
        // Looked at again when a read reaches the item's end or comes back short, not at every read (a
        // status call per chunk cost a large upload a fifth of its speed): a change in between still
        // shows before the last bytes are handed out, so no reader takes a changed item for whole.
        if (done < wanted || offset + done >= entry_.size) {
            // In the example above, offset plus done reaches 1000, so this check runs before the
            // last 100 bytes are returned.
            if (auto change = changeSinceLookup()) {
                // Closed again, so that asking once more fails the same way instead of reading on.
                ::close(fd_);
                fd_ = -1;
                return fail(*change);
            }
        }
        return done;
    }

private:
    // The open file against what the lookup saw: its last name removed, or its size or time changed.
    std::optional<KVError> changeSinceLookup() const {
        const auto status = fileStatusOf(fd_);
        // A failed status keeps its errno for the message.
        if (!status) return libraryError(PhotoLibraryDataUnavailableError, strerror(errno));
        // A link count of 0 means every name is gone while the open descriptor still reads the
        // data.
        if (status->links == 0) return libraryError(PhotoLibraryItemDeletedError, "The item was deleted");
        // Compared against the entry's size and date, which are the values the index recorded.
        if (status->size != entry_.size || status->modified != entry_.date)
            return libraryError(PhotoLibraryItemChangedError, "The item was changed");
        return std::nullopt;
    }

    const PhotoFile entry_;
    std::mutex mutex_;
    int fd_ = -1;
};

// Wraps one indexed item; each call to defaultRepresentation makes a fresh representation, so each
// has its own descriptor.
class FolderAsset final : public Asset {
public:
    explicit FolderAsset(IndexedPhotoPtr item) : item_(std::move(item)) {}

    AssetType type() const override { return item_->file.type; }
    std::chrono::system_clock::time_point date() const override { return item_->file.date; }
    std::string url() const override { return urlOf(item_->file.identity); }
    std::shared_ptr<AssetRepresentation> defaultRepresentation() const override {
        return std::make_shared<FolderRepresentation>(item_->file);
    }
    // Made once per version of the file, whichever item asks first.
    ImagePtr thumbnail() const override { return item_->thumbnail->thumbnail(item_->file); }
    // Made on demand at the asked size and not stored; a video's first frame is cropped square,
    // and any other type or a failure gives null.
    ImagePtr thumbnailOfSide(int side) const override {
        const PhotoFile& file = item_->file;
        std::optional<graphics::Image> image;
        if (file.type == AssetType::Photo) {
            image = pictureThumbnail(file.path, side);
        } else if (file.type == AssetType::Video) {
            if (auto frame = videoFirstFrame(file.path, side)) image = squareThumbnail(*frame, side);
        }
        return image ? graphics::makeImage(std::move(*image)) : nullptr;
    }

    const PhotoFile& entry() const { return item_->file; }

private:
    const IndexedPhotoPtr item_;
};

// A view of one folder of the shared index. Items are fetched again on each call, so counts and
// enumeration follow changes, and the filter is atomic so it may be set from any thread.
class FolderGroup final : public AssetsGroup {
public:
    FolderGroup(std::shared_ptr<PhotoIndex> index, fs::path folder, std::string name, AssetsGroupType type)
        : index_(std::move(index)), folder_(std::move(folder)), name_(std::move(name)), type_(type) {}

    // The kind is read from this text by its phrases ("Saved Photos"), so the folder's name goes in with
    // its spaces (and percent signs) escaped: an album named "Saved Photos" or "Photo Stream" is still an
    // album.
    std::string description() const override {
        // For an album named "Saved Photos" this gives Saved%20Photos, which the phrase "Saved
        // Photos" does not match; a literal "%20" in a name becomes "%2520", so it cannot pass for
        // a space either.
        std::string escaped;
        for (char c : name_) {
            if (c == ' ') escaped += "%20";
            else if (c == '%') escaped += "%25";
            else escaped += c;
        }
        return "Group - Name:" + escaped + ", Type:" + (type_ == AssetsGroupTypeSavedPhotos ? "Saved Photos" : "Album") +
               ", Assets count:" + std::to_string(numberOfAssets());
    }
    std::string name() const override { return name_; }
    AssetsGroupType type() const override { return type_; }
    size_t numberOfAssets() const override { return items().size(); }
    ImagePtr posterImage() const override {
        auto entries = items();
        if (entries.empty()) return nullptr;
        return FolderAsset(entries.back()).thumbnail();  // the newest item
    }
    void setAssetsFilter(AssetsFilter filter) override { filter_.store(filter); }

    void enumerateAssets(const AssetBlock& block) override {
        auto entries = items();
        bool stop = false;
        // The block may set stop to end early; the final call with a null asset is made either
        // way, with its stop ignored, to mark the end.
        for (size_t i = 0; i < entries.size() && !stop; ++i) {
            block(std::make_shared<FolderAsset>(std::move(entries[i])), i, stop);
        }
        bool ignored = false;
        block(nullptr, 0, ignored);
    }

    bool addAsset(const std::shared_ptr<Asset>& asset) override {
        auto* item = dynamic_cast<FolderAsset*>(asset.get());
        if (!item) return false;
        const PhotoFile& entry = item->entry();
        const fs::path& root = index_->root();
        // A FolderAsset whose path lies outside this library's root, such as one from another
        // library, is refused.
        if (!foundation::isPathInside(root, entry.path)) return false;
        const fs::path stem = fs::path(entry.name).stem();
        const std::string extension = fs::path(entry.name).extension().string();
        // Hard-links under the item's name, then under stem-N plus extension: for beach.jpg the
        // tries are beach.jpg, beach-2.jpg, beach-3.jpg and so on up to 999.
        for (int attempt = 1; attempt < 1000; ++attempt) {
            const std::string name =
                attempt == 1 ? entry.name : stem.string() + "-" + std::to_string(attempt) + extension;
            const fs::path target = folder_ / name;
            if (::link(entry.path.c_str(), target.c_str()) == 0) {
                // Only the new name is refreshed in the index, not the whole folder.
                index_->refreshEntry(folder_, name);
                return true;
            }
            if (errno != EEXIST) {
                KVLog("cannot add %s to the album %s: %s", entry.name.c_str(), name_.c_str(), strerror(errno));
                return false;
            }
            // A taken name that already is this same file means the item is in the album, so no
            // second link is made.
            if (auto status = fileStatusAt(target); status && status->identity == entry.identity)
                return true;  // already in the album
        }
        // Every name tried was taken by another file.
        return false;
    }

private:
    // Filters a copy of the folder's items by type: AllPhotos keeps photos, and any filter other
    // than AllAssets keeps videos.
    std::vector<IndexedPhotoPtr> items() const {
        auto entries = index_->itemsOf(folder_);
        const AssetsFilter filter = filter_.load();
        if (filter != AssetsFilter::AllAssets) {
            const AssetType kept = filter == AssetsFilter::AllPhotos ? AssetType::Photo : AssetType::Video;
            std::erase_if(entries, [kept](const IndexedPhotoPtr& e) { return e->file.type != kept; });
        }
        return entries;
    }

    const std::shared_ptr<PhotoIndex> index_;
    const fs::path folder_;
    const std::string name_;
    const AssetsGroupType type_;
    std::atomic<AssetsFilter> filter_{AssetsFilter::AllAssets};
};

}  // namespace

std::filesystem::path FolderPhotoLibrary::defaultRootPath() {
    // The library's own environment setting wins, then XDG_PICTURES_DIR from the environment; an
    // empty value counts as unset.
    if (const char* configured = std::getenv("KAVELIN_PHOTO_LIBRARY"); configured && *configured) return configured;
    if (const char* pictures = std::getenv("XDG_PICTURES_DIR"); pictures && *pictures) return pictures;
    const char* homeText = std::getenv("HOME");
    // Without HOME, /tmp serves as home for both the config lookup and the fallback.
    const fs::path home(homeText && *homeText ? homeText : "/tmp");
    // The desktop's own setting: XDG_PICTURES_DIR="$HOME/..." in user-dirs.dirs.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::ifstream dirs((configHome && *configHome ? fs::path(configHome) : home / ".config") / "user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        const std::string key = "XDG_PICTURES_DIR=\"";
        // Only lines of the form XDG_PICTURES_DIR="..." with a closing quote are read, and the
        // first usable one is taken.
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // "$HOME/Pictures" yields home/Pictures because the prefix and its slash are dropped
        // before joining; absolute values are used as they stand, and any other value is skipped.
        if (value.rfind("$HOME", 0) == 0) return home / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
        if (!value.empty() && value[0] == '/') return value;
    }
    // Also the result when the file is missing or has no usable line.
    return home / "Pictures";
}

std::shared_ptr<FolderPhotoLibrary> FolderPhotoLibrary::shared() {
    // Never destroyed: answers may still be on their way when the process ends.
    static auto* instance = new std::shared_ptr<FolderPhotoLibrary>(create(defaultRootPath()));
    return *instance;
}

std::shared_ptr<FolderPhotoLibrary> FolderPhotoLibrary::create(std::filesystem::path root,
                                                               foundation::NotificationCenter& center) {
    auto library = std::make_shared<FolderPhotoLibrary>(std::move(root), center);
    std::weak_ptr<FolderPhotoLibrary> weak = library;
    // The index is built after the library so that its change callback can hold a weak pointer; a
    // strong one would form a cycle through index_ and keep the library alive forever.
    library->index_ = std::make_shared<PhotoIndex>(library->root_, [weak] {
        // Changes reported after the library is gone are dropped.
        if (auto self = weak.lock()) self->postChanged();
    });
    return library;
}

FolderPhotoLibrary::FolderPhotoLibrary(std::filesystem::path root, foundation::NotificationCenter& center)
    : root_(std::move(root)), center_(center), queue_(foundation::ConcurrentQueue::create("photos.library")) {
    KVError error;
    // A root that cannot be made is only logged; the library is still built, and each save tries
    // to make it again.
    if (!foundation::createDirectories(root_, 0755, &error))
        KVLog("photo library folder %s cannot be made: %s", root_.c_str(), error.description.c_str());
}

FolderPhotoLibrary::~FolderPhotoLibrary() = default;

// nullopt stores 0, which accessError reads as not denied, so 0 itself can never act as a denial
// code.
void FolderPhotoLibrary::setAccessDenied(std::optional<long> code) { deniedCode_.store(code.value_or(0)); }

bool FolderPhotoLibrary::isWatching() const { return index_->isWatching(); }

size_t FolderPhotoLibrary::fullScanCount() const { return index_->fullScanCount(); }

std::optional<KVError> FolderPhotoLibrary::accessError() const {
    const long code = deniedCode_.load();
    if (code == 0) return std::nullopt;
    return libraryError(code, "The user has denied the application access to their media.");
}

// Posted with this library as the object and no extra data.
void FolderPhotoLibrary::postChanged() { center_.post(kPhotoLibraryChangedNotification, nullptr, this); }

void FolderPhotoLibrary::enumerateGroups(unsigned types, GroupBlock block, FailureBlock failure) {
    queue_->barrierAsync([self = shared_from_this(), types, block = std::move(block), failure = std::move(failure)] {
        if (auto denied = self->accessError()) {
            if (failure) failure(*denied);
            return;
        }
        std::vector<std::shared_ptr<AssetsGroup>> groups;
        // types is a bit mask: the saved photos group comes first, then one group per album folder
        // the index lists, each named after its folder.
        if (types & AssetsGroupTypeSavedPhotos) {
            groups.push_back(std::make_shared<FolderGroup>(self->index_, self->root_, kSavedPhotosName,
                                                           AssetsGroupTypeSavedPhotos));
        }
        if (types & AssetsGroupTypeAlbum) {
            for (const auto& album : self->index_->albums()) {
                groups.push_back(std::make_shared<FolderGroup>(self->index_, album, album.filename().string(),
                                                               AssetsGroupTypeAlbum));
            }
        }
        bool stop = false;
        for (size_t i = 0; i < groups.size() && !stop; ++i) block(groups[i], stop);
        // The null end marker is sent only when the block did not stop early, unlike in
        // enumerateAssets.
        if (!stop) block(nullptr, stop);
    });
}

std::shared_ptr<Asset> FolderPhotoLibrary::resolveURL(const std::string& url) const {
    // Two lookups: text to identity, which rejects malformed URLs, then the index's lookup by that
    // identity; either failing gives null.
    const auto id = parseURL(url);
    if (!id) return nullptr;
    auto item = index_->find(*id);
    return item ? std::make_shared<FolderAsset>(std::move(item)) : nullptr;
}

void FolderPhotoLibrary::assetForURL(const std::string& url, AssetResultBlock result, FailureBlock failure) {
    queue_->barrierAsync([self = shared_from_this(), url, result = std::move(result), failure = std::move(failure)] {
        if (auto denied = self->accessError()) {
            if (failure) failure(*denied);
            return;
        }
        // An unknown URL is answered through result with null, not through failure.
        if (result) result(self->resolveURL(url));
    });
}

void FolderPhotoLibrary::writeImageToSavedPhotosAlbum(const graphics::Image& image,
                                                      graphics::ImageOrientation orientation,
                                                      WriteCompletion completion) {
    // The picture is copied and oriented on the caller's thread, so the caller's image may change
    // once this returns.
    graphics::Image picture = image;
    picture.setOrientation(orientation);
    queue_->barrierAsync([self = shared_from_this(), picture = std::move(picture), completion = std::move(completion)] {
        auto answer = [&](std::optional<std::string> url, std::optional<KVError> error) {
            if (completion) completion(std::move(url), std::move(error));
        };
        if (auto denied = self->accessError()) return answer(std::nullopt, denied);
        // Encoded upright so the saved pixels carry the orientation; an empty result means
        // encoding failed.
        const foundation::Bytes jpeg = picture.upright().encodeJPEG(kSavedPictureQuality);
        if (jpeg.empty()) {
            return answer(std::nullopt, libraryError(PhotoLibraryWriteInvalidDataError, "The image cannot be encoded"));
        }
        std::lock_guard lock(self->writeMutex_);
        KVError error;
        if (!foundation::createDirectories(self->root_, 0755, &error)) {
            return answer(std::nullopt, libraryError(PhotoLibraryWriteFailedError, error.description));
        }
        // The bytes go to a hidden file first, then get their name by a link that fails when the name is
        // taken: no picture is ever overwritten, and no reader sees a half-written one.
        const fs::path staging = self->root_ / (".kavelin-save-" + std::to_string(::getpid()));
        // The staging name is fixed per process; writeMutex_ keeps two saves of this process from
        // sharing it.
        if (!foundation::writeFileAtomically(staging, jpeg, 0644, &error)) {
            return answer(std::nullopt, libraryError(PhotoLibraryWriteFailedError, error.description));
        }
        // Starts above the highest IMG_ number in the root: with IMG_0042.JPG present, the first
        // try is IMG_0043.JPG.
        int number = 1;
        for (const auto& item : self->index_->itemsOf(self->root_)) {
            int n = 0;
            if (std::sscanf(item->file.name.c_str(), "IMG_%d.", &n) == 1 && n >= number) number = n + 1;
        }
        std::optional<std::string> url;
        // Each EEXIST moves one number up, for at most 10000 tries; any other link error ends the
        // loop.
        for (int attempt = 0; attempt < 10000 && !url; ++attempt, ++number) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", number);
            const fs::path target = self->root_ / name;
            if (::link(staging.c_str(), target.c_str()) == 0) {
                self->index_->refreshEntry(self->root_, name);
                // The URL comes from the status of the new name, so it names the file as linked.
                if (auto status = fileStatusAt(target)) url = urlOf(status->identity);
                break;
            }
            if (errno != EEXIST) break;
        }
        // errno is taken before unlink, which may change it, so a failure reports the link's
        // error.
        const int savedErrno = errno;
        ::unlink(staging.c_str());
        if (!url) return answer(std::nullopt, libraryError(PhotoLibraryWriteFailedError, strerror(savedErrno)));
        answer(url, std::nullopt);
    });
}

void FolderPhotoLibrary::addAssetsGroupAlbum(const std::string& name, GroupResultBlock result, FailureBlock failure) {
    queue_->barrierAsync([self = shared_from_this(), name, result = std::move(result), failure = std::move(failure)] {
        if (auto denied = self->accessError()) {
            if (failure) failure(*denied);
            return;
        }
        // Names that isSafePathComponent refuses are rejected, and so are names starting with a
        // dot, which the watcher skips as hidden.
        if (!foundation::isSafePathComponent(name) || name[0] == '.') {
            if (failure) failure(libraryError(PhotoLibraryWriteInvalidDataError, "The album name is not valid"));
            return;
        }
        const fs::path folder = self->root_ / name;
        KVError error;
        // The folder is checked to lie inside the root only after it exists, so the check sees the
        // path as created.
        if (!foundation::createDirectories(folder, 0755, &error) || !foundation::isPathInside(self->root_, folder)) {
            if (failure) failure(libraryError(PhotoLibraryWriteFailedError, error.description));
            return;
        }
        // Refreshed at once so that the new album is in the index before the answer, without
        // waiting for the watcher.
        self->index_->refreshFolder(folder);
        // An album of that name that exists already is answered as it is.
        if (result) result(std::make_shared<FolderGroup>(self->index_, folder, name, AssetsGroupTypeAlbum));
    });
}

}  // namespace platform::photos
