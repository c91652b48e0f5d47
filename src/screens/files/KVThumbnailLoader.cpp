/*
 * Makes thumbnails of one pixel size on a concurrent operation queue and keeps the newest ones in
 * a small cache ordered by recent use. load reads on the queue and passes the picture back on the
 * main run loop, where remember stores it and the completion runs. cached looks an entry up and
 * moves it to the front. recent_ is a list ordered newest first, and index_ maps each record's
 * address to its list node.
 */
#include "screens/files/KVThumbnailLoader.h"

#include "platform/foundation/RunLoop.h"

using platform::foundation::Operation;
using platform::foundation::RunLoop;
using platform::graphics::ImagePtr;

std::shared_ptr<KVThumbnailLoader> KVThumbnailLoader::create(int side, size_t cacheCount) {
    return std::make_shared<KVThumbnailLoader>(side, cacheCount);
}

KVThumbnailLoader::KVThumbnailLoader(int side, size_t cacheCount)
    : side_(side),
      cacheCount_(cacheCount),
      queue_(platform::foundation::OperationQueue::create("thumbnails", kConcurrentReads)) {}

// Destroying the loader cancels queued reads; reads already running find the weak pointer empty
// and drop their picture.
KVThumbnailLoader::~KVThumbnailLoader() { queue_->cancelAllOperations(); }

bool KVThumbnailLoader::cached(const KVLocalFileInfoPtr& info, ImagePtr& picture) {
    auto it = index_.find(info.get());
    if (it == index_.end()) return false;
    // splice moves the node to the front without invalidating the iterator kept in index_.
    recent_.splice(recent_.begin(), recent_, it->second);
    picture = it->second->second;
    return true;
}

std::shared_ptr<Operation> KVThumbnailLoader::load(const KVLocalFileInfoPtr& info, Completion completion) {
    std::weak_ptr<KVThumbnailLoader> weak = weak_from_this();
    const int side = side_;
    return queue_->addOperation([weak, info, side, completion = std::move(completion)](Operation& operation) {
        // Scrolled past before its turn came: nothing is read.
        if (operation.isCancelled()) return;
        ImagePtr picture = info->makeThumbnail(side);
        if (auto self = weak.lock()) ++self->picturesMade_;
        auto ticket = operation.shared_from_this();
        RunLoop::main().async([weak, info, picture, ticket, completion] {
            auto self = weak.lock();
            if (!self) return;
            // The picture is remembered even when the request was cancelled, so scrolling back
            // finds it cached; only the completion is skipped.
            self->remember(info, picture);
            if (!ticket->isCancelled() && completion) completion(picture);
        });
    });
}

void KVThumbnailLoader::cancelAll() { queue_->cancelAllOperations(); }

void KVThumbnailLoader::remember(const KVLocalFileInfoPtr& info, ImagePtr picture) {
    if (auto it = index_.find(info.get()); it != index_.end()) recent_.erase(it->second);
    recent_.emplace_front(info, std::move(picture));
    index_[info.get()] = recent_.begin();
    // Evicts from the oldest end. With a cacheCount_ of 0, each picture is dropped right after it
    // is stored.
    while (recent_.size() > cacheCount_) {
        index_.erase(recent_.back().first.get());
        recent_.pop_back();
    }
}
