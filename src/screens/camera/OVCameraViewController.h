#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/KVLocalFileInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/camera/OVCameraControlView.h"
#include "screens/camera/OVCameraHelper.h"
#include "transfer/KVFileTransmitDelegate.h"
#include "transfer/KVSendFileInfo.h"

// The notifications of the camera screen.
inline constexpr const char* OVCameraOrientationChangeNotification = "kNotificationOrientationChange";
inline constexpr const char* OVCameraTakePictureNotification = "kNotificationTakePicture";
inline constexpr const char* OVCameraUploadDidClickNotification = "didClickedUploadInCamera";

// The camera screen: the live picture of the back camera with a panel of buttons at the right edge. A
// shot is cropped to the visible picture, saved into the app's album and sent to the display at once in
// the background; the photo stays shown until the user fires it (upload button, or a swipe over it) or
// takes it back ("rephotograph"). Firing shows a rocket over the dimmed photo that flies off once the
// upload is done, after which the display opens the photo. The interface never turns here: the buttons,
// the progress label and the notices are turned to stay upright as the user holds the device.
class OVCameraViewController : public platform::ui::ViewController,
                               public OVCameraHelperDelegate,
                               public KVFileTransmitDelegate,
                               public platform::ui::AlertViewDelegate {
public:
    // Durations and distances of the screen.
    static constexpr double kReenableShotDelay = 1.0;
    static constexpr double kAlbumErrorSeconds = 3.0;
    static constexpr double kUploadErrorSeconds = 2.0;
    static constexpr double kButtonTurnDuration = 0.3;
    static constexpr double kRocketFrameDuration = 0.3;
    static constexpr double kRocketFlightDuration = 0.7;
    static constexpr double kDimmingAlpha = 0.7;
    static constexpr int64_t kSwipeMoves = 5;

    explicit OVCameraViewController(KVScreenEnvironment environment = {});
    ~OVCameraViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // Never turns; tells the screen the device's orientation instead.
    bool shouldAutorotate() const override;
    unsigned supportedInterfaceOrientations() const override { return platform::ui::kOrientationMaskLandscape; }

    // Panel actions.
    void takePictureBtnPressed();
    void cancelButtonPressed();
    void uploadButtonPressed();
    void quitButtonPressed();
    void annotationButtonPressed();

    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesMoved(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void handlePinch(platform::ui::PinchGestureRecognizer& gesture);

    // The send (also reached by tests).
    void fireImage();
    void adjustOrientation(int64_t deviceOrientation);
    // The device turned (main thread): the controls follow.
    void didReceiveOrientationChangedNotification(const platform::foundation::Notification& notification);
    // Turns the live picture to the device's orientation. Not wired to any event: the picture keeps the
    // orientation of the interface, which never turns here.
    void orientationDidChange(const platform::foundation::Notification& notification);

    // Transfer engine callbacks (its threads).
    void onRequestTimeout(const KVTransmitFileInfoPtr& info) override;
    void onRequestFail(const KVTransmitFileInfoPtr& info, const std::optional<std::string>& reason) override;
    void onTransmitFail(const KVTransmitFileInfoPtr& info, const std::string& reason) override;
    void onTransmitSuccess(const KVTransmitFileInfoPtr& info) override;
    void onTransmitProgressUpdated(const KVSendFileInfoPtr& info) override;

    void clickedButtonAtIndex(platform::ui::AlertView& alert, long index) override;

    // State, for tests.
    const std::shared_ptr<OVCameraHelper>& cameraHelper() const { return cameraHelper_; }
    const std::shared_ptr<OVCameraControlView>& bottomContainerView() const { return bottomContainerView_; }
    const std::shared_ptr<platform::ui::View>& previewView() const { return previewView_; }
    const std::shared_ptr<platform::ui::ImageView>& previewImageView() const { return previewImageView_; }
    const std::shared_ptr<platform::ui::ImageView>& focusImageView() const { return focusImageView_; }
    const std::shared_ptr<platform::ui::ImageView>& rocketImageView() const { return rocketImageView_; }
    const std::shared_ptr<platform::ui::Label>& uploadLabel() const { return uploadLabel_; }
    const std::shared_ptr<platform::ui::View>& uploadBackgroundView() const { return uploadBackgroundView_; }
    const std::shared_ptr<platform::ui::AlertView>& alertView() const { return alertView_; }
    const KVSendFileInfoPtr& sendCameraFileInfo() const { return sendCameraFileInfo_; }
    platform::graphics::Point rocketEndPoint() const { return rocketEndPoint_; }
    platform::graphics::Rect previewRect() const { return previewRect_; }
    int64_t originalOrientation() const { return originalOrientation_; }
    bool rocketIsFlying() const { return rocketIsFlying_; }
    bool isUploaded() const { return uploaded_; }
    bool isStatusBarHiddenBeforeShowCamera() const { return isStatusBarHiddenBeforeShowCamera_; }
    int64_t touchTrace() const { return touchTrace_; }
    const std::string& uploadProgressText() const { return uploadProgressText_; }
    // The shown copy of the last photo and the album copy it was saved from.
    const platform::graphics::ImagePtr& shownImage() const { return shownImage_; }

private:
    std::shared_ptr<OVCameraViewController> self();
    std::shared_ptr<KVFileTransmitDelegate> transmitDelegate();

    void commonInitialize();
    void addCameraEditButtons();
    void addFocusView();
    void addPinchGesture();
    void addPreviewImage();
    void reset();
    void checkCameraAuthorized();
    void showAlertErrorMessage(const std::string& message);
    void makeView(const platform::ui::ViewPtr& view, int64_t deviceOrientation, bool animated);
    void didReceivePictureTakenNotification(const platform::foundation::Notification& notification);
    // On the capture queue: crop, turn, save.
    struct ShotGeometry {
        double photoViewWidth = 0;
        platform::graphics::Size preview;
        int64_t deviceOrientation = 0;
        int64_t originalOrientation = 3;
    };
    static void writeToAlbumWithImage(std::weak_ptr<OVCameraViewController> weak, platform::graphics::ImagePtr image,
                                      ShotGeometry geometry, std::shared_ptr<KVFileInfoStore> photos);
    void albumSaveDidEnd(KVLocalFileInfoPtr fileInfo, std::optional<KVError> error, platform::graphics::ImagePtr shown);
    void uploadCameraPicture(const KVLocalFileInfoPtr& fileInfo);
    void cancelUploadTask();
    void fireInTheHole();
    void rocketFlyAway(bool open, const KVSendFileInfoPtr& info);
    void hideRocketView();
    void showErrorMessage(const std::string& message);
    bool isCurrentUpload(const KVTransmitFileInfoPtr& info) const;
    void uploadDidFail(const KVTransmitFileInfoPtr& info);
    bool labelOnScreen() const { return uploadLabel_ && uploadLabel_->superview() != nullptr; }
    void showPhotoButtons(bool photoShown);

    KVScreenEnvironment env_;

    bool rocketIsFlying_ = false;
    platform::graphics::Point currTouchPoint_;
    platform::graphics::Point firePoint_;
    int64_t touchTrace_ = 0;
    // Whether the status bar was already hidden when the screen last appeared outside a navigation stack.
    bool isStatusBarHiddenBeforeShowCamera_ = false;
    bool uploaded_ = false;
    std::shared_ptr<platform::ui::ImageView> focusImageView_;
    std::shared_ptr<OVCameraHelper> cameraHelper_;
    std::shared_ptr<platform::ui::View> previewView_;
    std::shared_ptr<OVCameraControlView> bottomContainerView_;
    std::shared_ptr<platform::ui::ImageView> previewImageView_;
    std::shared_ptr<platform::ui::ImageView> rocketImageView_;
    KVSendFileInfoPtr sendCameraFileInfo_;
    platform::graphics::Point rocketEndPoint_;
    std::shared_ptr<platform::ui::View> uploadBackgroundView_;
    std::shared_ptr<platform::ui::Label> uploadLabel_;
    std::string uploadProgressText_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> activityView_;
    platform::graphics::Rect previewRect_;
    platform::graphics::Rect bottomRect_;
    std::shared_ptr<platform::ui::AlertView> alertView_;
    int64_t originalOrientation_ = 3;
    platform::graphics::Rect forwardFrame_;
    std::shared_ptr<platform::ui::PinchGestureRecognizer> pinch_;

    // The shown copy of the photo, handed to the photo view with "kNotificationTakePicture".
    platform::graphics::ImagePtr shownImage_;
    // Whether this screen made itself the transfer engine's delegate since it last disappeared.
    bool tookTransmitSlot_ = false;
    platform::foundation::ObserverToken takePictureObserver_;
    platform::foundation::ObserverToken orientationObserver_;
};
