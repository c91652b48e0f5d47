/*
 * Keeps a session's input, its frame source and its running flag under mutex_, and its outputs and
 * observers in a separate Receivers block with its own lock. The source's callback holds only weak
 * pointers to Receivers and to the input, so it never takes mutex_. A source exists only while the
 * session is running, has an input, and the camera is authorized. startRunning and addInput create
 * it, and stopRunning, removeInput and the destructor tear it down. Outputs hear about joining,
 * leaving and running changes outside both locks.
 */
#include "platform/camera/CaptureSession.h"

#include <algorithm>

#include "platform/camera/CameraAuthorization.h"
#include "platform/foundation/KVLog.h"

namespace platform::camera {

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(CaptureDevicePtr device, std::string* error) {
    if (!device) {
        if (error) *error = "no capture device";
        return nullptr;
    }
    return std::make_shared<CaptureDeviceInput>(std::move(device));
}

std::optional<graphics::Size> CaptureDeviceInput::cleanAperture() const {
    std::lock_guard lock(mutex_);
    return cleanAperture_;
}

// Called from the source's thread for every frame; the last size wins.
void CaptureDeviceInput::noteFrameSize(graphics::Size size) {
    std::lock_guard lock(mutex_);
    cleanAperture_ = size;
}

// Both lists are copied under the lock and then called without it. Callbacks may therefore add or
// remove outputs and observers without deadlock. An output removed during a delivery can still get
// that frame.
void CaptureSession::Receivers::deliver(const CameraFramePtr& frame) {
    std::vector<std::shared_ptr<CaptureOutput>> targets;
    std::vector<FrameObserver> watchers;
    {
        std::lock_guard lock(mutex);
        targets = outputs;
        for (const auto& entry : observers) watchers.push_back(entry.second);
    }
    for (const auto& output : targets) output->didOutputFrame(frame);
    for (const auto& watcher : watchers) watcher(frame);
}

CaptureSession::CaptureSession() = default;

// Stops the source so its callback no longer reaches this session's receivers.
CaptureSession::~CaptureSession() { stopRunning(); }

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureInput>& input) const {
    auto deviceInput = std::dynamic_pointer_cast<CaptureDeviceInput>(input);
    std::lock_guard lock(mutex_);
    // Only a CaptureDeviceInput with a device is accepted, and only while there is no input, so
    // the same input cannot be added twice.
    return deviceInput && deviceInput->device() && !input_;
}

void CaptureSession::addInput(const std::shared_ptr<CaptureInput>& input) {
    if (!canAddInput(input)) {
        KVLog("capture session: the input cannot be added");
        return;
    }
    std::lock_guard lock(mutex_);
    input_ = std::dynamic_pointer_cast<CaptureDeviceInput>(input);
    // Adding an input to a session that is already running starts its source at once.
    if (running_) startSourceLocked();
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureInput>& input) {
    std::lock_guard lock(mutex_);
    // A null input, or one that is not the current input, leaves the session unchanged.
    if (!input || input != input_) return;
    stopSourceLocked();
    input_.reset();
}

std::vector<std::shared_ptr<CaptureInput>> CaptureSession::inputs() const {
    std::lock_guard lock(mutex_);
    if (!input_) return {};
    return {input_};
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
    if (!output) return false;
    std::lock_guard lock(receivers_->mutex);
    const auto& outputs = receivers_->outputs;
    // Outputs are compared by pointer: the same output cannot be added twice.
    return std::find(outputs.begin(), outputs.end(), output) == outputs.end();
}

void CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& output) {
    if (!canAddOutput(output)) {
        KVLog("capture session: the output cannot be added");
        return;
    }
    {
        std::lock_guard lock(receivers_->mutex);
        receivers_->outputs.push_back(output);
    }
    output->attachedToSession(weak_from_this().lock());
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output) {
    bool removed = false;
    {
        std::lock_guard lock(receivers_->mutex);
        auto& outputs = receivers_->outputs;
        const auto end = std::remove(outputs.begin(), outputs.end(), output);
        // std::remove moves the matches to the end; the output is removed only if something was
        // moved there.
        removed = end != outputs.end();
        outputs.erase(end, outputs.end());
    }
    if (removed) output->attachedToSession(nullptr);
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const {
    std::lock_guard lock(receivers_->mutex);
    return receivers_->outputs;
}

uint64_t CaptureSession::addFrameObserver(FrameObserver observer) {
    std::lock_guard lock(receivers_->mutex);
    // Ids start at 1 and only increase, so a removed id is never handed out again.
    const uint64_t id = receivers_->nextObserver++;
    receivers_->observers.emplace(id, std::move(observer));
    return id;
}

void CaptureSession::removeFrameObserver(uint64_t id) {
    std::lock_guard lock(receivers_->mutex);
    receivers_->observers.erase(id);
}

void CaptureSession::startRunning() {
    {
        std::lock_guard lock(mutex_);
        // A second start does nothing, and the outputs are not told twice.
        if (running_) return;
        running_ = true;
        startSourceLocked();
    }
    // Outputs are told outside mutex_ because they may call back into the session, as isDelivering
    // does.
    for (const auto& output : outputs()) output->sessionRunningDidChange(true);
}

void CaptureSession::stopRunning() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        stopSourceLocked();
    }
    for (const auto& output : outputs()) output->sessionRunningDidChange(false);
}

bool CaptureSession::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool CaptureSession::isDelivering() const {
    std::lock_guard lock(mutex_);
    return running_ && source_ && source_->isRunning() && !source_->hasEnded();
}

std::shared_ptr<CaptureDeviceInput> CaptureSession::deviceInput() const {
    std::lock_guard lock(mutex_);
    return input_;
}

void CaptureSession::startSourceLocked() {
    // Without an input, or with a source already made, nothing happens. When the camera is not
    // authorized, running_ stays true with no source, so isDelivering answers false.
    if (!input_ || source_) return;
    if (CameraAuthorization::status() != AuthorizationStatus::Authorized) {
        KVLog("capture session: the camera may not be used, no pictures");
        return;
    }
    source_ = input_->device()->makeFrameSource();
    if (!source_) {
        KVLog("capture session: %s gives no pictures", input_->device()->uniqueID().c_str());
        return;
    }
    // The source's thread holds the receivers, not the session, so the session is never released there.
    std::weak_ptr<Receivers> receivers = receivers_;
    // Weak, so frames keep arriving safely after the input is removed or released; sizes are then
    // simply not noted.
    std::weak_ptr<CaptureDeviceInput> input = input_;
    source_->start([receivers, input](const CameraFramePtr& frame) {
        if (auto port = input.lock(); port && frame && frame->image)
            port->noteFrameSize({static_cast<double>(frame->image->width()), static_cast<double>(frame->image->height())});
        if (auto alive = receivers.lock()) alive->deliver(frame);
    });
}

void CaptureSession::stopSourceLocked() {
    if (!source_) return;
    // The source is stopped before it is dropped, so it is not released while still running.
    source_->stop();
    source_.reset();
}

}  // namespace platform::camera
