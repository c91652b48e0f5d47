#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/camera/CaptureDevice.h"
#include "platform/camera/CaptureSession.h"
#include "platform/camera/CaptureStillImageOutput.h"
#include "platform/camera/CaptureVideoPreviewView.h"
#include "platform/foundation/Dispatch.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/View.h"

// What the helper may tell its screen; it tells nothing today (photos come through takePicture's
// completion).
class OVCameraHelperDelegate {
public:
    virtual ~OVCameraHelperDelegate() = default;
    virtual void didCapturePhoto(const platform::graphics::ImagePtr& /*photo*/) {}
};

// The camera for the camera screen: one capture session with the back camera, a JPEG still output and a
// preview that fills the screen's preview view. One photo at a time, re-encoded at JPEG quality 0.4;
// a pinch zooms the preview and the next photo together (1 to 3, no more than the camera allows); a tap
// becomes the camera's focus and exposure point, set on the serial "session queue".
// Main thread, except where said.
class OVCameraHelper : public std::enable_shared_from_this<OVCameraHelper> {
public:
    using PictureCompletion = std::function<void(platform::graphics::ImagePtr image)>;

    static constexpr const char* kSessionQueueLabel = "session queue";
    static constexpr double kZoomTransactionDuration = 0.025;
    static constexpr double kJpegQuality = 0.4;
    // The alert of a camera without a flash: fixed texts, never localised.
    static constexpr const char* kNoFlashTitle = "提示信息";
    static constexpr const char* kNoFlashMessage = "您的设备没有闪光灯功能";
    static constexpr const char* kNoFlashCancelTitle = "噢T_T";

    OVCameraHelper();
    ~OVCameraHelper();
    OVCameraHelper(const OVCameraHelper&) = delete;
    OVCameraHelper& operator=(const OVCameraHelper&) = delete;

    void setDelegate(std::weak_ptr<OVCameraHelperDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<OVCameraHelperDelegate> delegate() const { return delegate_.lock(); }

    // Builds the queue, the session, the preview (a subview of `preview` with frame `previewRect`), the
    // back camera's input and the still output, in that order. Once.
    void configureWithParentLayer(const platform::ui::ViewPtr& preview, const platform::graphics::Rect& previewRect);

    const platform::camera::CaptureSessionPtr& session() const { return session_; }
    const std::shared_ptr<platform::camera::CaptureVideoPreviewView>& previewLayer() const { return previewLayer_; }
    const std::shared_ptr<platform::camera::CaptureDeviceInput>& inputDevice() const { return inputDevice_; }
    const std::shared_ptr<platform::camera::CaptureStillImageOutput>& stillImageOutput() const { return stillImageOutput_; }
    const std::shared_ptr<platform::foundation::SerialQueue>& sessionQueue() const { return sessionQueue_; }
    const platform::ui::ViewPtr& preview() const { return preview_; }

    int64_t videoOrientation() const { return videoOrientation_; }
    void setVideoOrientation(int64_t orientation) { videoOrientation_ = orientation; }
    double scaleNum() const { return scaleNum_; }
    double preScaleNum() const { return preScaleNum_; }

    // One still photo; `completion` runs on the still output's queue with the photo, or with none when
    // the camera gave none (no input, the camera went away).
    void takePicture(PictureCompletion completion);
    // Every event of the screen's pinch.
    void pinchCameraView(platform::ui::PinchGestureRecognizer& gesture);
    // A tap in the screen's root view: focus and exposure there.
    void focusInPoint(platform::graphics::Point point);

    // The steps, for the screen and for tests, in the order of configuration.
    void createQueue();
    void setSession();
    // The preview on the session, filling `rect` of the preview view (not yet added to it).
    void setVideoPreviewLayerWithRect(const platform::graphics::Rect& rect);
    // 1 selects the front camera, any other value the back one.
    void setVideoInputSource(int source);
    // Always false: the screen asks the platform's authorisation itself.
    bool checkIfCameraAccessible() const { return false; }
    void setStillImageOutput();
    void switchCamera(int source);
    // Zooms to `scale` (kept within [1, 3]) and makes it the base of the next pinch.
    void pinchCameraViewWithScalNum(double scale);
    // Applies scaleNum to the preview, no more than the camera allows.
    void doPinch();
    // The default camera's flash: off → on → auto → off, shown on `button` (may be null) by its image. A
    // camera without a flash shows an alert saying so; one that another client holds keeps its mode.
    void switchFlashMode(const std::shared_ptr<platform::ui::Button>& button);
    platform::graphics::Point convertToPointOfInterestFromViewCoordinates(
        platform::graphics::Point point) const;
    void focusWithMode(platform::camera::CaptureFocusMode focusMode,
                       platform::camera::CaptureExposureMode exposureMode, platform::graphics::Point devicePoint,
                       bool monitorSubjectAreaChange);
    // true: white lines of a 3 × 3 grid over the square at the bottom of the preview; false: removes
    // every line (a view of the preview 1 point wide or high).
    void switchGrid(bool show);
    std::shared_ptr<platform::camera::CaptureConnection> findVideoConnection() const;

private:
    std::weak_ptr<OVCameraHelperDelegate> delegate_;
    std::shared_ptr<platform::foundation::SerialQueue> sessionQueue_;
    platform::camera::CaptureSessionPtr session_;
    std::shared_ptr<platform::camera::CaptureVideoPreviewView> previewLayer_;
    std::shared_ptr<platform::camera::CaptureDeviceInput> inputDevice_;
    std::shared_ptr<platform::camera::CaptureStillImageOutput> stillImageOutput_;
    platform::ui::ViewPtr preview_;
    int64_t videoOrientation_ = 3;
    double preScaleNum_ = 1.0;
    double scaleNum_ = 1.0;
};
