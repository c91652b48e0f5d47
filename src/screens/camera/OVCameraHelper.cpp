/*
 * Drives one capture session for the camera screen. configureWithParentLayer builds the serial
 * session queue, the session, the preview view, the camera input and the still output in that
 * order, and the other methods return early or do nothing while those members are still null. Zoom
 * lives in two fields: scaleNum_ is the value shown on the preview and used for the next photo,
 * and preScaleNum_ is the base that a new pinch multiplies. The end of a pinch copies the first
 * into the second. A photo goes from the still output through a JPEG decode and a second encode at
 * kJpegQuality to the caller's completion. Focus and exposure changes run on the session queue
 * under the device's configuration lock.
 */
#include "screens/camera/OVCameraHelper.h"

#include "platform/camera/JpegExif.h"
#include "platform/foundation/KVLog.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "screens/camera/OVCameraGeometry.h"
#include "screens/util/Utility_Shot.h"

using namespace platform::camera;
using platform::graphics::Image;
using platform::graphics::ImagePtr;
using platform::graphics::Point;
using platform::graphics::Rect;
using platform::ui::ContentMode;
using platform::ui::GestureState;

namespace {

// The photo as the camera's JPEG shows it: decoded, turned as its EXIF orientation says.
std::optional<Image> decodedPhoto(const std::vector<uint8_t>& jpeg, platform::graphics::ImageOrientation orientation) {
    // The orientation is applied only when the data decodes; otherwise the result is empty and
    // callers treat it as no photo.
    auto image = Image::decodeJPEG(jpeg.data(), jpeg.size());
    if (image) image->setOrientation(orientation);
    return image;
}

// The cycle is Off → On → Auto → Off; any value outside these three also falls through to Off.
CaptureFlashMode nextFlashMode(CaptureFlashMode mode) {
    switch (mode) {
    case CaptureFlashMode::Off: return CaptureFlashMode::On;
    case CaptureFlashMode::On: return CaptureFlashMode::Auto;
    case CaptureFlashMode::Auto: break;
    }
    return CaptureFlashMode::Off;
}

// Off and any unlisted mode both show the off image.
const char* flashImageName(CaptureFlashMode mode) {
    switch (mode) {
    case CaptureFlashMode::On: return "flashing_on.png";
    case CaptureFlashMode::Auto: return "flashing_auto.png";
    case CaptureFlashMode::Off: break;
    }
    return "flashing_off.png";
}

// Maps the preview's content mode to the gravity that pointOfInterest uses to undo letterboxing or
// cropping; every other mode is treated as a plain stretch.
OVCameraGeometry::VideoGravity gravityOf(ContentMode mode) {
    switch (mode) {
    case ContentMode::AspectFit: return OVCameraGeometry::VideoGravity::ResizeAspect;
    case ContentMode::AspectFill: return OVCameraGeometry::VideoGravity::ResizeAspectFill;
    default: return OVCameraGeometry::VideoGravity::Resize;
    }
}

}  // namespace

OVCameraHelper::OVCameraHelper() = default;

// The preview is detached from the session before it leaves its superview, after the session has
// stopped.
OVCameraHelper::~OVCameraHelper() {
    if (session_) session_->stopRunning();
    if (previewLayer_) {
        previewLayer_->setSession(nullptr);
        previewLayer_->removeFromSuperview();
    }
}

// The session_ guard makes a second call a no-op, so the first preview view stays. The order
// matters: the preview needs the session in setVideoPreviewLayerWithRect, and the input and output
// are added to that same session. Source 0 picks the back camera.
void OVCameraHelper::configureWithParentLayer(const platform::ui::ViewPtr& preview, const Rect& previewRect) {
    if (session_) return;
    preview_ = preview;
    createQueue();
    setSession();
    setVideoPreviewLayerWithRect(previewRect);
    if (preview_) {
        preview_->setClipsToBounds(true);
        preview_->addSubview(previewLayer_);
    }
    setVideoInputSource(0);
    setStillImageOutput();
}

void OVCameraHelper::createQueue() {
    sessionQueue_ = platform::foundation::SerialQueue::create(kSessionQueueLabel);
}

void OVCameraHelper::setSession() { session_ = CaptureSession::create(); }

void OVCameraHelper::setVideoPreviewLayerWithRect(const Rect& rect) {
    previewLayer_ = std::make_shared<CaptureVideoPreviewView>(rect);
    previewLayer_->setSession(session_);
    previewLayer_->setVideoGravity(ContentMode::AspectFill);
    KVLog("previewRect:%s", rect.toString().c_str());
}

void OVCameraHelper::setStillImageOutput() {
    stillImageOutput_ = CaptureStillImageOutput::create();
    // No prior test: a new output is always one the session can take.
    session_->addOutput(stillImageOutput_);
}

// Every back device overwrites `back` and every other device overwrites `front`, so each holds the
// last such device listed. If create gives no input, nothing is added and inputDevice_ keeps its
// earlier value, which is null right after switchCamera.
void OVCameraHelper::setVideoInputSource(int source) {
    CaptureDevicePtr back, front;
    for (const auto& device : CaptureDevice::devices()) {
        if (device->position() == CaptureDevicePosition::Back) back = device;
        else front = device;
    }
    std::string error;
    auto input = CaptureDeviceInput::create(source == 1 ? front : back, &error);
    if (!input) return;
    if (session_->canAddInput(input)) {
        session_->addInput(input);
        inputDevice_ = input;
    } else {
        KVLog(source == 1 ? "Couldn't add front facing video input" : "Couldn't add back facing video input");
    }
}

// The old input is removed first so that the session can accept the new one in canAddInput.
// Without a current input or session nothing changes, so this only works after
// configureWithParentLayer.
void OVCameraHelper::switchCamera(int source) {
    if (!inputDevice_ || !session_) return;
    session_->removeInput(inputDevice_);
    inputDevice_.reset();
    setVideoInputSource(source);
}

// The first connection of the still output is used as the video connection. The result is null
// when there is no output or no connection.
std::shared_ptr<CaptureConnection> OVCameraHelper::findVideoConnection() const {
    if (!stillImageOutput_) return nullptr;
    const auto connections = stillImageOutput_->connections();
    return connections.empty() ? nullptr : connections.front();
}

void OVCameraHelper::takePicture(PictureCompletion completion) {
    auto connection = findVideoConnection();
    if (!connection) {
        // No camera input: no photo, told on the queue a photo would come on.
        KVLog("cannot reach out to camera");
        // The completion falls back to the caller's thread when there is no output or it has no
        // callback queue.
        auto queue = stillImageOutput_ ? stillImageOutput_->callbackQueue() : nullptr;
        if (queue && completion) queue->async([completion] { completion(nullptr); });
        else if (completion) completion(nullptr);
        return;
    }
    // videoOrientation_ holds the screen's orientation number (3 or 4), cast straight to the
    // capture orientation.
    if (connection->isVideoOrientationSupported())
        connection->setVideoOrientation(static_cast<CaptureVideoOrientation>(videoOrientation_));
    // The photo gets the same zoom factor as the preview.
    connection->setVideoScaleAndCropFactor(scaleNum_);
    stillImageOutput_->captureStillImageAsynchronously(
        connection, [completion](CaptureSampleBufferPtr buffer, std::optional<std::string> /*error*/) {
            if (buffer && !buffer->exifAttachment.is_null()) KVLog("attachements: %s", buffer->exifAttachment.dump().c_str());
            else KVLog("no attachments");
            if (!buffer) {
                KVLog("cannot reach out to camera");
                if (completion) completion(nullptr);
                return;
            }
            const auto jpeg = CaptureStillImageOutput::jpegStillImageDataRepresentation(*buffer);
            // A JPEG without an EXIF orientation is treated as 1, already upright.
            const auto orientation = imageOrientationFromExif(exifOrientationOfJpeg(jpeg).value_or(1));
            ImagePtr photo;
            if (auto taken = decodedPhoto(jpeg, orientation)) {
                // Once more at the app's own quality, keeping the way up.
                if (auto smaller = decodedPhoto(taken->encodeJPEG(kJpegQuality), orientation))
                    photo = platform::graphics::makeImage(std::move(*smaller));
            }
            // photo is null when either decode fails. The completion runs on the output's callback
            // queue, not the main thread.
            if (completion) completion(photo);
        });
}

// Zoom changes only while every touch lies inside the preview layer's bounds. Each touch is
// converted from the preview view into the layer, so the layer's current scale is taken into
// account. gesture.scale() is relative to the gesture's start: a pinch of 1.25 begun at 2 gives
// 2.5, and a pinch of 2 gives 4, which is clamped to 3.
void OVCameraHelper::pinchCameraView(platform::ui::PinchGestureRecognizer& gesture) {
    bool allInside = previewLayer_ && preview_;
    for (size_t i = 0; allInside && i < gesture.numberOfTouches(); ++i) {
        const Point inPreview = gesture.locationOfTouch(i, preview_.get());
        const Point inLayer = previewLayer_->convertPointFrom(inPreview, preview_.get());
        if (!previewLayer_->bounds().contains(inLayer)) allInside = false;
    }
    if (allInside) {
        scaleNum_ = OVCameraGeometry::pinchScale(preScaleNum_, gesture.scale(), 0);
        doPinch();
    }
    // On any terminal state the current zoom becomes the next pinch's base, even if the last
    // events were ignored for lying outside.
    const auto state = gesture.state();
    if (state == GestureState::Ended || state == GestureState::Cancelled || state == GestureState::Failed) {
        preScaleNum_ = scaleNum_;
        KVLog("final scale: %f", scaleNum_);
    }
}

// The result is clamped to the connection's maximum: with scaleNum_ at 3 and a maximum of 2, both
// the preview and the next photo use 2. The preview then animates to that scale over
// kZoomTransactionDuration.
void OVCameraHelper::doPinch() {
    if (auto connection = findVideoConnection()) {
        const double maximum = connection->videoMaxScaleAndCropFactor();
        if (scaleNum_ > maximum) scaleNum_ = maximum;
    }
    if (!previewLayer_) return;
    const double scale = scaleNum_;
    auto layer = previewLayer_;
    platform::ui::View::animate(kZoomTransactionDuration, [layer, scale] {
        layer->setTransform(platform::graphics::AffineTransform::scale(scale, scale));
    });
}

void OVCameraHelper::pinchCameraViewWithScalNum(double scale) {
    // A request of 5 becomes 3 here and may drop further in doPinch.
    scaleNum_ = std::clamp(scale, OVCameraGeometry::kMinScale, OVCameraGeometry::kMaxScale);
    doPinch();
    preScaleNum_ = scale;
}

// The flash of the default device is the one changed, whichever camera the session's input uses.
// The alert has no delegate, so dismissing it does nothing else.
void OVCameraHelper::switchFlashMode(const std::shared_ptr<platform::ui::Button>& button) {
    const auto device = CaptureDevice::defaultDevice();
    if (!device || !device->hasFlash()) {
        const std::weak_ptr<platform::ui::AlertViewDelegate> noDelegate;
        auto alert = std::make_shared<platform::ui::AlertView>(kNoFlashTitle, kNoFlashMessage, noDelegate,
                                                               kNoFlashCancelTitle);
        alert->show();
        return;
    }
    // Changed only under our own lock, and only our own lock is given back: a camera that another
    // client is configuring keeps its mode and its lock.
    std::string error;
    // If the lock fails, the error is logged and both the mode and the button image stay as they
    // were.
    if (!device->lockForConfiguration(&error)) {
        KVLog("%s", error.c_str());
        return;
    }
    const CaptureFlashMode mode = nextFlashMode(device->flashMode());
    device->setFlashMode(mode);
    // The button image follows the mode that was just set.
    if (button) button->setImage(platform::graphics::Image::named(flashImageName(mode)));
    device->unlockForConfiguration();
}

void OVCameraHelper::switchGrid(bool show) {
    if (!preview_) return;
    if (show) {
        // The application frame is as wide as the screen: the status bar takes only height.
        const double screenWidth = platform::ui::Application::shared().screenBounds().width();
        // The preview height is 0 when there is no preview layer; gridLines then places the square
        // entirely above the preview.
        const double previewHeight = previewLayer_ ? previewLayer_->bounds().height() : 0;
        for (const Rect& line : OVCameraGeometry::gridLines(screenWidth, previewHeight))
            Utility_Shot::drawALineWithFrame(line, platform::graphics::Color::white(), *preview_);
        return;
    }
    const auto subviews = preview_->subviews();  // a copy: removing changes the list
    for (const auto& subview : subviews) {
        const Rect frame = subview->frame();
        // Any subview of the preview that is 1 point wide or high is removed, whether or not the
        // grid drew it.
        if (frame.width() == 1 || frame.height() == 1) subview->removeFromSuperview();
    }
}

Point OVCameraHelper::convertToPointOfInterestFromViewCoordinates(Point point) const {
    // Returns the centre of the picture when there is no preview layer.
    if (!previewLayer_) return {0.5, 0.5};
    std::optional<platform::graphics::Size> aperture;
    if (session_) {
        // The aperture comes from the session's current device input; without one, pointOfInterest
        // maps to the centre.
        if (auto input = session_->deviceInput()) aperture = input->cleanAperture();
    }
    return OVCameraGeometry::pointOfInterest(point, previewLayer_->bounds().size,
                                             gravityOf(previewLayer_->videoGravity()), aperture);
}

void OVCameraHelper::focusInPoint(Point point) {
    // Focus is a single autofocus at the point, exposure stays continuous, and subject-area
    // monitoring is turned on.
    focusWithMode(CaptureFocusMode::AutoFocus, CaptureExposureMode::ContinuousAutoExposure,
                  convertToPointOfInterestFromViewCoordinates(point), true);
}

void OVCameraHelper::focusWithMode(CaptureFocusMode focusMode, CaptureExposureMode exposureMode, Point devicePoint,
                                   bool monitorSubjectAreaChange) {
    if (!sessionQueue_) return;
    // The input is captured now, so the queued block configures the camera that was current at the
    // tap even if switchCamera replaces it first.
    auto input = inputDevice_;
    sessionQueue_->async([input, focusMode, exposureMode, devicePoint, monitorSubjectAreaChange] {
        CaptureDevicePtr device = input ? input->device() : nullptr;
        if (!device) return;
        std::string error;
        if (!device->lockForConfiguration(&error)) {
            KVLog("%s", error.c_str());
            return;
        }
        // Each point is set only when the device supports both the point and the requested mode;
        // monitoring is set either way, and the lock is always released after a successful lock.
        if (device->isFocusPointOfInterestSupported() && device->isFocusModeSupported(focusMode)) {
            device->setFocusMode(focusMode);
            device->setFocusPointOfInterest(devicePoint);
        }
        if (device->isExposurePointOfInterestSupported() && device->isExposureModeSupported(exposureMode)) {
            device->setExposureMode(exposureMode);
            device->setExposurePointOfInterest(devicePoint);
        }
        device->setSubjectAreaChangeMonitoringEnabled(monitorSubjectAreaChange);
        device->unlockForConfiguration();
    });
}
