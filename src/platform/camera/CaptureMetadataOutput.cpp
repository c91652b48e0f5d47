/*
 * Finds the codes in camera frames away from the thread that delivers them, and hands what it
 * finds to a delegate on its queue. didOutputFrame runs on the source's thread and parks the
 * newest frame in the shared State. It schedules at most one drain loop on the serial read queue.
 * That loop reads each parked frame with the QRCodeReader, counts it, and posts any codes it found
 * to the callback queue. No frame is kept until both the types and a callback queue are set.
 */
#include "platform/camera/CaptureMetadataOutput.h"

#include <algorithm>

#include "platform/foundation/KVLog.h"

namespace platform::camera {

// The queued read task holds this by shared_ptr, so a read in progress can finish after the output
// itself is gone; the mutex guards every field above the reader.
struct CaptureMetadataOutput::State {
    explicit State(uint64_t maxPixels) : reader(maxPixels) {}

    std::mutex mutex;
    std::weak_ptr<CaptureMetadataOutput> output;
    std::weak_ptr<CaptureMetadataOutputObjectsDelegate> delegate;
    std::shared_ptr<foundation::Queue> callbackQueue;
    std::vector<std::string> types;
    CameraFramePtr waiting;
    // True from the moment a drain is scheduled until that drain finds nothing waiting, so at most
    // one drain runs at a time.
    bool reading = false;
    uint64_t readCount = 0;

    // Used on the read queue only.
    QRCodeReader reader;
    // A still source hands the same picture again and again: its codes are not read twice.
    graphics::ImagePtr lastPicture;
    std::vector<MetadataObject> lastObjects;
};

CaptureMetadataOutput::CaptureMetadataOutput(uint64_t maxPixels)
    : state_(std::make_shared<State>(maxPixels)), readQueue_(foundation::SerialQueue::create("camera.metadata")) {}

CaptureMetadataOutput::~CaptureMetadataOutput() = default;

void CaptureMetadataOutput::setMetadataObjectsDelegate(std::weak_ptr<CaptureMetadataOutputObjectsDelegate> delegate,
                                                       std::shared_ptr<foundation::Queue> queue) {
    std::lock_guard lock(state_->mutex);
    // weak_from_this is empty unless the output is owned by a shared_ptr (create); with an empty
    // one, captureOutput is never called.
    state_->output = weak_from_this();
    state_->delegate = std::move(delegate);
    state_->callbackQueue = std::move(queue);
}

std::shared_ptr<foundation::Queue> CaptureMetadataOutput::metadataObjectsCallbackQueue() const {
    std::lock_guard lock(state_->mutex);
    return state_->callbackQueue;
}

std::vector<std::string> CaptureMetadataOutput::availableMetadataObjectTypes() const {
    return {kMetadataObjectTypeQRCode};
}

void CaptureMetadataOutput::setMetadataObjectTypes(const std::vector<std::string>& types) {
    const auto available = availableMetadataObjectTypes();
    std::vector<std::string> kept;
    for (const auto& type : types) {
        if (std::find(available.begin(), available.end(), type) != available.end()) {
            kept.push_back(type);
        } else {
            KVLog("metadata output: %s is not a type it can find", type.c_str());
        }
    }
    std::lock_guard lock(state_->mutex);
    state_->types = std::move(kept);
}

std::vector<std::string> CaptureMetadataOutput::metadataObjectTypes() const {
    std::lock_guard lock(state_->mutex);
    return state_->types;
}

uint64_t CaptureMetadataOutput::readFrameCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->readCount;
}

void CaptureMetadataOutput::didOutputFrame(const CameraFramePtr& frame) {
    if (!frame || !frame->image) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->types.empty() || !state_->callbackQueue) return;
        // Overwrites a frame that has not been read yet: if frames A, B and C come during one
        // read, only C is read next.
        state_->waiting = frame;
        if (state_->reading) return;
        state_->reading = true;
    }
    // Captures the state, not this, so the task does not depend on the output's lifetime.
    readQueue_->async([state = state_] { readWaitingFrames(state); });
}

void CaptureMetadataOutput::readWaitingFrames(const std::shared_ptr<State>& state) {
    for (;;) {
        CameraFramePtr frame;
        {
            std::lock_guard lock(state->mutex);
            frame = std::move(state->waiting);
            state->waiting.reset();
            // reading is cleared under the same lock that didOutputFrame checks, so a frame parked
            // after this point always gets a new drain.
            if (!frame) {
                state->reading = false;
                return;
            }
        }
        // Compared by pointer: the same image object reuses the last results, which are posted
        // again.
        if (frame->image != state->lastPicture) {
            state->lastObjects = state->reader.read(*frame->image);
            state->lastPicture = frame->image;
        }
        std::shared_ptr<foundation::Queue> queue;
        std::weak_ptr<CaptureMetadataOutputObjectsDelegate> delegate;
        std::weak_ptr<CaptureMetadataOutput> output;
        {
            std::lock_guard lock(state->mutex);
            ++state->readCount;
            queue = state->callbackQueue;
            delegate = state->delegate;
            output = state->output;
        }
        // Frames with no codes are counted but not reported, so the delegate never gets an empty
        // list.
        if (state->lastObjects.empty() || !queue) continue;
        // The objects are copied into the task; if the delegate or the output is gone by the time
        // it runs, nothing is called.
        queue->async([delegate, output, objects = state->lastObjects] {
            auto receiver = delegate.lock();
            auto sender = output.lock();
            if (receiver && sender) receiver->captureOutput(*sender, objects);
        });
    }
}

}  // namespace platform::camera
