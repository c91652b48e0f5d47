#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/KVError.h"
#include "platform/graphics/Image.h"

// The photo library as the app sees it: groups of items (pictures and videos), each item with a type, a
// date, a square thumbnail and a representation whose bytes can be read by offset. The app's logic is
// written against these interfaces; FolderPhotoLibrary serves them from a folder on disk.
namespace platform::photos {

// Errors of the library itself.
inline constexpr const char* kPhotoLibraryErrorDomain = "PhotoLibraryErrorDomain";
enum PhotoLibraryErrorCode : long {
    PhotoLibraryUnknownError = -1,
    PhotoLibraryWriteFailedError = -3300,
    PhotoLibraryWriteInvalidDataError = -3302,
    PhotoLibraryDataUnavailableError = -3310,
    PhotoLibraryAccessUserDeniedError = -3311,      // the user refused the app access to the photos
    PhotoLibraryAccessGloballyDeniedError = -3312,  // access to the photos is refused for every app
    PhotoLibraryItemDeletedError = -3320,           // the item was deleted while its bytes were read
    PhotoLibraryItemChangedError = -3321,           // the item was rewritten while its bytes were read
};

// Posted on the library's notification center, with the library as sender, when its contents changed
// (an item or a group added, removed or rewritten). No user info.
inline constexpr const char* kPhotoLibraryChangedNotification = "PhotoLibraryChanged";

enum class AssetType { Photo, Video, Unknown };

// Group kinds, as a mask for enumerations.
enum AssetsGroupType : unsigned {
    AssetsGroupTypeAlbum = 1u << 0,
    AssetsGroupTypeSavedPhotos = 1u << 4,
    AssetsGroupTypeAll = 0xFFFFFFFFu,
};

// Which items of a group an enumeration reports.
enum class AssetsFilter { AllAssets, AllPhotos, AllVideos };

// The bytes of an item as stored (the file). Reads are safe from any thread.
class AssetRepresentation {
public:
    virtual ~AssetRepresentation() = default;
    virtual std::string filename() const = 0;
    virtual std::string url() const = 0;
    virtual uint64_t size() const = 0;
    // Copies up to `length` bytes from `offset` into `buffer` and answers how many: 0 at or past the end.
    // A failure answers nullopt with the error; an item deleted or rewritten since it was looked up fails
    // with PhotoLibraryItemDeletedError or PhotoLibraryItemChangedError: at the first read, at a read that
    // comes back short, and at the read that reaches the item's end, so that a reader that reads to the
    // end never takes old and new bytes mixed, or a file the user threw away, for the whole item.
    virtual std::optional<size_t> getBytes(uint8_t* buffer, uint64_t offset, size_t length,
                                           KVError* error = nullptr) = 0;
};

// One item of the library.
class Asset {
public:
    virtual ~Asset() = default;
    virtual AssetType type() const = 0;
    virtual std::chrono::system_clock::time_point date() const = 0;
    // A small square picture of the item, made on first use and kept; null when none can be made.
    virtual graphics::ImagePtr thumbnail() const = 0;
    // A square picture of `side` pixels, made now and not kept: for a screen that shows the item at
    // another size than the thumbnail's. Slow (it reads the file): never on the main thread.
    virtual graphics::ImagePtr thumbnailOfSide(int side) const {
        (void)side;
        return thumbnail();
    }
    virtual std::shared_ptr<AssetRepresentation> defaultRepresentation() const = 0;
    // The item's URL: opaque text that assetForURL turns back into the item.
    virtual std::string url() const = 0;
};

// One group of items (the saved photos, an album).
class AssetsGroup {
public:
    using AssetBlock = std::function<void(std::shared_ptr<Asset> asset, size_t index, bool& stop)>;

    virtual ~AssetsGroup() = default;
    // A text that names the group and its kind ("... Type:Saved Photos ...", "... Type:Album ...").
    virtual std::string description() const = 0;
    virtual std::string name() const = 0;
    virtual AssetsGroupType type() const = 0;
    // Items that the current filter lets through.
    virtual size_t numberOfAssets() const = 0;
    virtual graphics::ImagePtr posterImage() const = 0;
    virtual void setAssetsFilter(AssetsFilter filter) = 0;
    // Each item the filter lets through, in order, then once more with no item at the end (also after
    // a stop).
    virtual void enumerateAssets(const AssetBlock& block) = 0;
    // Puts an item of the library into this group; false when it cannot.
    virtual bool addAsset(const std::shared_ptr<Asset>& asset) = 0;
};

// The library. Answers come on a thread of the library's choosing (never inline in the caller's call
// for FolderPhotoLibrary).
class AssetsLibrary {
public:
    using GroupBlock = std::function<void(std::shared_ptr<AssetsGroup> group, bool& stop)>;
    using FailureBlock = std::function<void(const KVError& error)>;
    using AssetResultBlock = std::function<void(std::shared_ptr<Asset> asset)>;
    using GroupResultBlock = std::function<void(std::shared_ptr<AssetsGroup> group)>;
    using WriteCompletion = std::function<void(std::optional<std::string> url, std::optional<KVError> error)>;

    virtual ~AssetsLibrary() = default;

    // Each group of the given kinds, then once more with no group at the end; or the failure.
    virtual void enumerateGroups(unsigned types, GroupBlock block, FailureBlock failure) = 0;
    // The item at the URL (null when there is none), or the failure.
    virtual void assetForURL(const std::string& url, AssetResultBlock result, FailureBlock failure) = 0;
    // Stores the picture among the saved photos; answers the new item's URL or the error.
    virtual void writeImageToSavedPhotosAlbum(const graphics::Image& image, graphics::ImageOrientation orientation,
                                              WriteCompletion completion) = 0;
    // Makes an album of that name; answers the group (null when none could be made), or the failure.
    virtual void addAssetsGroupAlbum(const std::string& name, GroupResultBlock result, FailureBlock failure) = 0;
};

}  // namespace platform::photos
