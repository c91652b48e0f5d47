#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/CaptureDevice.h"

namespace platform::camera {

class CaptureSession;

// Something a session takes pictures from.
class CaptureInput {
public:
    virtual ~CaptureInput() = default;
};

// A capture device as a session's input.
class CaptureDeviceInput final : public CaptureInput {
public:
    // Null (with the reason in `error`) when there is no device.
    static std::shared_ptr<CaptureDeviceInput> create(CaptureDevicePtr device, std::string* error = nullptr);
    explicit CaptureDeviceInput(CaptureDevicePtr device) : device_(std::move(device)) {}

    const CaptureDevicePtr& device() const { return device_; }

    // The clean aperture of the input's video port: the size of the pictures it delivers, known from
    // the first one on; nothing before.
    std::optional<graphics::Size> cleanAperture() const;
    void noteFrameSize(graphics::Size size);

private:
    CaptureDevicePtr device_;
    mutable std::mutex mutex_;
    std::optional<graphics::Size> cleanAperture_;
};

// Something a session hands its pictures to (code reading now; still pictures later).
class CaptureOutput {
public:
    virtual ~CaptureOutput() = default;

protected:
    friend class CaptureSession;
    // Told when the output joins a session (and with null when it leaves it).
    virtual void attachedToSession(const std::shared_ptr<CaptureSession>& session) { (void)session; }
    // Told when the session starts or stops its source: pictures of an earlier run are out of date.
    virtual void sessionRunningDidChange(bool running) { (void)running; }
    // Each frame of the session's input, on the source's thread: heavy work belongs on a queue of the
    // output's own, so that the source is not held up.
    virtual void didOutputFrame(const CameraFramePtr& frame) = 0;
};

// Connects one video input to its outputs and previews. While it runs (and the camera may be used), the
// input's frame source delivers frames, which every output and frame observer gets in turn. Any thread.
class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    using FrameObserver = std::function<void(const CameraFramePtr& frame)>;

    static std::shared_ptr<CaptureSession> create() { return std::make_shared<CaptureSession>(); }
    CaptureSession();
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // One video input at a time; an input once.
    bool canAddInput(const std::shared_ptr<CaptureInput>& input) const;
    // Does nothing when the input cannot be added.
    void addInput(const std::shared_ptr<CaptureInput>& input);
    void removeInput(const std::shared_ptr<CaptureInput>& input);
    std::vector<std::shared_ptr<CaptureInput>> inputs() const;

    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    void addOutput(const std::shared_ptr<CaptureOutput>& output);
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);
    std::vector<std::shared_ptr<CaptureOutput>> outputs() const;

    // Starts the input's frame source, unless the camera may not be used (then logged, and no frames).
    void startRunning();
    // Stops the source; once it returns no output or observer is given another frame.
    void stopRunning();
    bool isRunning() const;
    // Running with a source that still delivers: false once the camera or file went away on its own.
    bool isDelivering() const;
    // The video input, if any.
    std::shared_ptr<CaptureDeviceInput> deviceInput() const;

    // Previews: called with every frame, on the source's thread. Returns an id for removeFrameObserver.
    uint64_t addFrameObserver(FrameObserver observer);
    void removeFrameObserver(uint64_t id);

private:
    // What the source's thread reads for each frame.
    struct Receivers {
        std::mutex mutex;
        std::vector<std::shared_ptr<CaptureOutput>> outputs;
        std::map<uint64_t, FrameObserver> observers;
        uint64_t nextObserver = 1;
        void deliver(const CameraFramePtr& frame);
    };

    void startSourceLocked();
    void stopSourceLocked();

    std::shared_ptr<Receivers> receivers_ = std::make_shared<Receivers>();
    mutable std::mutex mutex_;  // held while starting and stopping; never by the source's thread
    std::shared_ptr<CaptureDeviceInput> input_;
    std::shared_ptr<FrameSource> source_;
    bool running_ = false;
};

using CaptureSessionPtr = std::shared_ptr<CaptureSession>;

}  // namespace platform::camera
