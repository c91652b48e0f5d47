#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/CaptureSession.h"
#include "platform/camera/CaptureVideoOrientation.h"
#include "platform/foundation/Dispatch.h"

namespace platform::camera {

// The link between a still-image output and the session's video input: which way up the next picture
// is taken and how far it is zoomed. Any thread.
class CaptureConnection {
public:
    explicit CaptureConnection(std::shared_ptr<CaptureDeviceInput> input) : input_(std::move(input)) {}

    // The input whose port feeds this connection (its clean aperture is the port's format).
    const std::shared_ptr<CaptureDeviceInput>& input() const { return input_; }
    bool isVideoOrientationSupported() const { return true; }
    CaptureVideoOrientation videoOrientation() const;
    void setVideoOrientation(CaptureVideoOrientation orientation);
    // The zoom of the next picture: its centre 1/factor of the width and height, at the full size. Kept
    // within [1, videoMaxScaleAndCropFactor()].
    double videoScaleAndCropFactor() const;
    void setVideoScaleAndCropFactor(double factor);
    double videoMaxScaleAndCropFactor() const;

private:
    const std::shared_ptr<CaptureDeviceInput> input_;
    mutable std::mutex mutex_;
    CaptureVideoOrientation orientation_ = CaptureVideoOrientation::LandscapeRight;
    double scaleAndCropFactor_ = 1.0;
};

// One still picture as the camera gives it: a JPEG in the sensor's landscape layout, with the way up
// it is shown as its EXIF orientation, and the EXIF attachment (orientation and pixel size).
struct CaptureSampleBuffer {
    std::vector<uint8_t> jpeg;
    nlohmann::json exifAttachment;
};
using CaptureSampleBufferPtr = std::shared_ptr<const CaptureSampleBuffer>;

// Takes still pictures from the session's pictures, as JPEG. A capture takes the session's latest
// picture while its source still delivers, else waits for the next one; when none comes (no camera,
// the camera went away, the session stopped) the completion gets no buffer and an error. Completions
// run on the output's own serial queue, one capture after another.
class CaptureStillImageOutput final : public CaptureOutput,
                                      public std::enable_shared_from_this<CaptureStillImageOutput> {
public:
    using Completion = std::function<void(CaptureSampleBufferPtr buffer, std::optional<std::string> error)>;

    struct Options {
        // How long a capture waits for a picture from a session that delivers none yet.
        double frameTimeout = 3.0;
        // The quality (0…1) of the camera's own JPEG.
        double jpegQuality = 0.92;
    };

    static constexpr const char* kCodecJPEG = "jpeg";
    static constexpr const char* kCallbackQueueLabel = "camera.stillImage";

    static std::shared_ptr<CaptureStillImageOutput> create(Options options) {
        return std::make_shared<CaptureStillImageOutput>(options);
    }
    static std::shared_ptr<CaptureStillImageOutput> create() { return create(Options{}); }
    explicit CaptureStillImageOutput(Options options);
    ~CaptureStillImageOutput() override;

    // The output settings: only the JPEG codec is offered.
    std::string codec() const { return kCodecJPEG; }

    // The video connection while the output is in a session that has a video input; none otherwise.
    std::vector<std::shared_ptr<CaptureConnection>> connections() const;
    // Takes one picture through the connection (none: fails at once, on the callback queue).
    void captureStillImageAsynchronously(const std::shared_ptr<CaptureConnection>& connection, Completion completion);
    static std::vector<uint8_t> jpegStillImageDataRepresentation(const CaptureSampleBuffer& buffer) { return buffer.jpeg; }

    const std::shared_ptr<foundation::SerialQueue>& callbackQueue() const { return callbackQueue_; }
    // Pictures taken so far.
    uint64_t capturedCount() const;

protected:
    void attachedToSession(const std::shared_ptr<CaptureSession>& session) override;
    void sessionRunningDidChange(bool running) override;
    void didOutputFrame(const CameraFramePtr& frame) override;

private:
    // Waits for a picture for the capture; null when none comes.
    CameraFramePtr pictureForCapture();
    CaptureSampleBufferPtr makeSampleBuffer(const CameraFrame& frame, CaptureVideoOrientation orientation,
                                            double factor) const;

    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable frameArrived_;
    std::weak_ptr<CaptureSession> session_;
    mutable std::shared_ptr<CaptureConnection> connection_;
    CameraFramePtr latest_;
    uint64_t frameCount_ = 0;
    uint64_t captured_ = 0;
    bool closing_ = false;
    std::shared_ptr<foundation::SerialQueue> callbackQueue_;
};

}  // namespace platform::camera
