#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "media/KVLocalFileInfo.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/graphics/Image.h"

// The photo grid's pictures: made off the main thread, only when a cell asks (the cells on screen), at the
// cells' size in pixels, and kept for the last ones shown so that scrolling back costs nothing. A library
// of thousands of pictures is thus never read as a whole. Call on the main thread; answers come there.
class KVThumbnailLoader : public std::enable_shared_from_this<KVThumbnailLoader> {
public:
    using Completion = std::function<void(platform::graphics::ImagePtr picture)>;
    static constexpr size_t kDefaultCacheCount = 120;
    static constexpr int kConcurrentReads = 2;

    // Pictures of `side` × `side` pixels.
    static std::shared_ptr<KVThumbnailLoader> create(int side, size_t cacheCount = kDefaultCacheCount);
    KVThumbnailLoader(int side, size_t cacheCount);
    ~KVThumbnailLoader();

    int side() const { return side_; }
    // The picture when it was made already (a null picture: the item has none); false when not yet.
    bool cached(const KVLocalFileInfoPtr& info, platform::graphics::ImagePtr& picture);
    // Makes the picture; `completion` runs on the main thread unless the returned ticket was cancelled
    // first (a cell shows another item now).
    std::shared_ptr<platform::foundation::Operation> load(const KVLocalFileInfoPtr& info, Completion completion);
    void cancelAll();
    // Pictures made so far (for measuring how much of the library was read).
    size_t picturesMade() const { return picturesMade_.load(); }

private:
    void remember(const KVLocalFileInfoPtr& info, platform::graphics::ImagePtr picture);

    const int side_;
    const size_t cacheCount_;
    const std::shared_ptr<platform::foundation::OperationQueue> queue_;
    std::atomic<size_t> picturesMade_{0};
    // Most recently shown first.
    using Entry = std::pair<KVLocalFileInfoPtr, platform::graphics::ImagePtr>;
    std::list<Entry> recent_;
    std::unordered_map<const KVLocalFileInfo*, std::list<Entry>::iterator> index_;
};
