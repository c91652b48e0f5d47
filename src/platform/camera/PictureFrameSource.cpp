/*
 * Feeds a supplied picture to a frame handler as if it were camera frames. show() records the
 * picture and queues a delivery on the source's serial queue, and start() installs the handler,
 * resets the index and clock, and queues the picture shown last. Each delivery copies the handler,
 * index and timestamp under the mutex, then fits the picture and calls the handler outside it.
 * stop() clears running_ before draining the queue, and drops the handler only after that.
 */
#include "platform/camera/PictureFrameSource.h"

#include "platform/camera/FrameScaling.h"

namespace platform::camera {

PictureFrameSource::PictureFrameSource(FrameLimits limits) : limits_(limits) {}

PictureFrameSource::~PictureFrameSource() { stop(); }

void PictureFrameSource::show(graphics::ImagePtr picture) {
    {
        std::lock_guard lock(mutex_);
        picture_ = picture;
    }
    // The picture is captured by value, so this delivery uses the picture given to this call even
    // if show() runs again before it.
    queue_.async([this, picture] { deliver(picture); });
}

void PictureFrameSource::deliver(const graphics::ImagePtr& picture) {
    FrameHandler handler;
    auto frame = std::make_shared<CameraFrame>();
    {
        std::lock_guard lock(mutex_);
        // A picture shown while stopped is still recorded above, but delivers nothing until
        // start().
        if (!running_ || !picture) return;
        handler = handler_;
        frame->index = index_++;
        // Seconds since start(), so the first frame after each start is near zero.
        frame->timestamp = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
    }
    frame->image = fittedToLimits(picture, limits_);
    if (!frame->image) return;
    handler(frame);
    std::lock_guard lock(mutex_);
    // Counted only after the handler returns; a picture dropped by fitting is not counted.
    ++delivered_;
}

uint64_t PictureFrameSource::deliveredCount() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

bool PictureFrameSource::start(FrameHandler handler) {
    graphics::ImagePtr picture;
    {
        std::lock_guard lock(mutex_);
        // A second start() while running, or an empty handler, changes nothing and answers false.
        if (running_ || !handler) return false;
        running_ = true;
        handler_ = std::move(handler);
        index_ = 0;
        startedAt_ = std::chrono::steady_clock::now();
        picture = picture_;
    }
    if (picture) queue_.async([this, picture] { deliver(picture); });
    return true;
}

void PictureFrameSource::stop() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    // A delivery under way ends before this returns; later ones find the source stopped.
    queue_.sync([] {});
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
}

bool PictureFrameSource::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace platform::camera
