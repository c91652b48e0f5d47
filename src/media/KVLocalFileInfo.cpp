/*
 * Makes each record's thumbnail at most once per source, on first request. One mutex guards the
 * source, the made flag and the image, but the slow read from the item runs unlocked. Setting a
 * source clears the image made from the old one, and setting a thumbnail directly marks it made.
 */
#include "media/KVLocalFileInfo.h"

using platform::graphics::ImagePtr;

ImagePtr KVLocalFileInfo::thumbnail() const {
    std::shared_ptr<const platform::photos::Asset> source;
    {
        std::lock_guard lock(thumbnailMutex_);
        if (thumbnailMade_) return thumbnail_;
        source = thumbnailSource_;
    }
    // Made outside the lock: a slow read does not hold up the grid asking for another size.
    ImagePtr made = source ? source->thumbnail() : nullptr;
    std::lock_guard lock(thumbnailMutex_);
    // Another caller may have stored an image while this one was reading; the first stored image
    // wins, so every caller gets the same one.
    if (!thumbnailMade_) {
        thumbnail_ = std::move(made);
        thumbnailMade_ = true;
    }
    return thumbnail_;
}

void KVLocalFileInfo::setThumbnail(ImagePtr thumbnail) {
    std::lock_guard lock(thumbnailMutex_);
    thumbnail_ = std::move(thumbnail);
    thumbnailMade_ = true;
}

ImagePtr KVLocalFileInfo::thumbnailIfMade() const {
    std::lock_guard lock(thumbnailMutex_);
    return thumbnailMade_ ? thumbnail_ : nullptr;
}

void KVLocalFileInfo::setThumbnailSource(std::shared_ptr<const platform::photos::Asset> asset) {
    std::lock_guard lock(thumbnailMutex_);
    thumbnailSource_ = std::move(asset);
    thumbnailMade_ = false;
    thumbnail_.reset();
}

ImagePtr KVLocalFileInfo::makeThumbnail(int side) const {
    std::shared_ptr<const platform::photos::Asset> source;
    {
        std::lock_guard lock(thumbnailMutex_);
        source = thumbnailSource_;
    }
    // Nothing made here is stored. Without a source, this falls back to the kept thumbnail.
    return source ? source->thumbnailOfSide(side) : thumbnail();
}
