#include "platform/camera/CaptureStillImageOutput.h"

#include <algorithm>
#include <chrono>

#include "platform/camera/JpegExif.h"
#include "platform/foundation/KVLog.h"
#include "platform/graphics/ImageResize.h"
#include "platform/graphics/ImageRotation.h"

namespace platform::camera {

namespace {

// How often a waiting capture looks whether its source went away (a source that ends says nothing).
constexpr auto kSourceCheckInterval = std::chrono::milliseconds(50);

// The stand-in sources give pictures upright for a landscape-right screen, which is the sensor's own
// layout; a picture taken another way up is stored turned back to that layout and says by its EXIF
// orientation how it is shown: (turn of the stored bitmap, clockwise degrees; EXIF orientation).
struct SensorLayout {
    double turn;
    int exifOrientation;
};

SensorLayout sensorLayout(CaptureVideoOrientation orientation) {
    switch (orientation) {
    case CaptureVideoOrientation::Portrait: return {-90, 6};
    case CaptureVideoOrientation::PortraitUpsideDown: return {90, 8};
    case CaptureVideoOrientation::LandscapeLeft: return {180, 3};
    case CaptureVideoOrientation::LandscapeRight: break;
    }
    return {0, 1};
}

}  // namespace

CaptureVideoOrientation CaptureConnection::videoOrientation() const {
    std::lock_guard lock(mutex_);
    return orientation_;
}

void CaptureConnection::setVideoOrientation(CaptureVideoOrientation orientation) {
    std::lock_guard lock(mutex_);
    orientation_ = orientation;
}

double CaptureConnection::videoScaleAndCropFactor() const {
    std::lock_guard lock(mutex_);
    return scaleAndCropFactor_;
}

void CaptureConnection::setVideoScaleAndCropFactor(double factor) {
    const double limit = videoMaxScaleAndCropFactor();
    std::lock_guard lock(mutex_);
    scaleAndCropFactor_ = std::clamp(factor, 1.0, limit);
}

double CaptureConnection::videoMaxScaleAndCropFactor() const {
    return input_ && input_->device() ? input_->device()->videoMaxScaleAndCropFactor() : 1.0;
}

CaptureStillImageOutput::CaptureStillImageOutput(Options options)
    : options_(options), callbackQueue_(foundation::SerialQueue::create(kCallbackQueueLabel)) {}

CaptureStillImageOutput::~CaptureStillImageOutput() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    frameArrived_.notify_all();
}

std::vector<std::shared_ptr<CaptureConnection>> CaptureStillImageOutput::connections() const {
    std::shared_ptr<CaptureSession> session;
    {
        std::lock_guard lock(mutex_);
        session = session_.lock();
    }
    auto input = session ? session->deviceInput() : nullptr;
    std::lock_guard lock(mutex_);
    if (!input) return {};
    // One connection per input: its orientation and zoom stay while the input does.
    if (!connection_ || connection_->input() != input) connection_ = std::make_shared<CaptureConnection>(input);
    return {connection_};
}

void CaptureStillImageOutput::attachedToSession(const std::shared_ptr<CaptureSession>& session) {
    std::lock_guard lock(mutex_);
    session_ = session;
    latest_.reset();
}

void CaptureStillImageOutput::sessionRunningDidChange(bool running) {
    // Cleared when the session stops (no frame comes after that), not when it starts: the first frame of
    // the new run may already be here.
    if (running) return;
    std::lock_guard lock(mutex_);
    latest_.reset();
}

void CaptureStillImageOutput::didOutputFrame(const CameraFramePtr& frame) {
    {
        std::lock_guard lock(mutex_);
        latest_ = frame;
        ++frameCount_;
    }
    frameArrived_.notify_all();
}

uint64_t CaptureStillImageOutput::capturedCount() const {
    std::lock_guard lock(mutex_);
    return captured_;
}

void CaptureStillImageOutput::captureStillImageAsynchronously(const std::shared_ptr<CaptureConnection>& connection,
                                                              Completion completion) {
    std::weak_ptr<CaptureStillImageOutput> weak = weak_from_this();
    callbackQueue_->async([weak, connection, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self || !connection) {
            if (completion) completion(nullptr, std::string("no video connection"));
            return;
        }
        const CameraFramePtr picture = self->pictureForCapture();
        if (!picture || !picture->image) {
            if (completion) completion(nullptr, std::string("the camera gave no picture"));
            return;
        }
        auto buffer = self->makeSampleBuffer(*picture, connection->videoOrientation(),
                                             connection->videoScaleAndCropFactor());
        if (!buffer) {
            if (completion) completion(nullptr, std::string("the picture could not be encoded"));
            return;
        }
        {
            std::lock_guard lock(self->mutex_);
            ++self->captured_;
        }
        if (completion) completion(std::move(buffer), std::nullopt);
    });
}

CameraFramePtr CaptureStillImageOutput::pictureForCapture() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.frameTimeout));
    std::unique_lock lock(mutex_);
    while (!closing_) {
        auto session = session_.lock();
        lock.unlock();
        const bool delivering = session && session->isDelivering();
        lock.lock();
        // A camera that went away, or a session that stopped, gives nothing more.
        if (!delivering) return nullptr;
        // The sensor runs on: its latest picture is the one the shutter takes.
        if (latest_) return latest_;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return nullptr;
        frameArrived_.wait_until(lock, std::min<Clock::time_point>(deadline, now + kSourceCheckInterval));
    }
    return nullptr;
}

CaptureSampleBufferPtr CaptureStillImageOutput::makeSampleBuffer(const CameraFrame& frame,
                                                                 CaptureVideoOrientation orientation,
                                                                 double factor) const {
    graphics::Image picture = *frame.image;
    if (factor > 1.0) {
        const double w = picture.width(), h = picture.height();
        const graphics::Rect centre{(w - w / factor) / 2, (h - h / factor) / 2, w / factor, h / factor};
        picture = graphics::resizedImage(graphics::croppedImage(picture, centre), {w, h},
                                         graphics::InterpolationQuality::High);
    }
    const SensorLayout layout = sensorLayout(orientation);
    if (layout.turn != 0) picture = graphics::rotatedByDegrees(picture, layout.turn);
    auto jpeg = picture.encodeJPEG(options_.jpegQuality);
    if (jpeg.empty()) return nullptr;
    auto buffer = std::make_shared<CaptureSampleBuffer>();
    buffer->jpeg = jpegWithExifOrientation(jpeg, layout.exifOrientation);
    buffer->exifAttachment = {{"Orientation", layout.exifOrientation},
                              {"PixelXDimension", picture.width()},
                              {"PixelYDimension", picture.height()}};
    return buffer;
}

}  // namespace platform::camera
