/*
 * The camera screen shows the live preview from an OVCameraHelper and takes a photo. It saves a
 * copy turned by the device orientation to the album, shows a cropped copy over the preview, and
 * sends the saved file through the transfer engine while a rocket animation shows progress. The
 * first viewWillAppear runs commonInitialize. After that, a shot goes from takePictureBtnPressed
 * through the helper and writeToAlbumWithImage on the capture queue to albumSaveDidEnd on main,
 * which starts the upload and posts the notification that shows the photo. Engine callbacks move
 * to the main run loop and act only for the upload in sendCameraFileInfo_. Button turns follow the
 * device orientation, announced from shouldAutorotate, while the interface stays fixed.
 */
#include "screens/camera/OVCameraViewController.h"

#include <cstdlib>

#include "media/KVFileInfoStore.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/camera/CameraAuthorization.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/ImageResize.h"
#include "platform/graphics/ImageRotation.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Notice.h"
#include "platform/ui/UIClock.h"
#include "screens/KVAlertPresenting.h"
#include "screens/KVNotices.h"
#include "screens/camera/OVCameraGeometry.h"
#include "screens/navigation/KVNavigationController.h"
#include "transfer/KVFileTransmitManager.h"
#include "util/KVTextFormat.h"

using namespace platform::ui;
using platform::camera::AuthorizationStatus;
using platform::camera::CameraAuthorization;
using platform::foundation::Notification;
using platform::foundation::RunLoop;
using platform::graphics::AffineTransform;
using platform::graphics::ImagePtr;
using platform::graphics::makeImage;

namespace {

constexpr const char* kPageName = "OVCameraViewController";
// The permission is asked from this system version on.
constexpr double kPermissionSystemVersion = 7.0;
// The panel's button titles.
const Color kCyan = Color::rgb255(0x00, 0xC8, 0xFF);
constexpr double kTitleMinimumScale = 0.6;
// The focus mark starts at twice its size, shrinks to normal while appearing over
// kFocusInDuration, then fades after kFocusOutDelay over kFocusOutDuration.
constexpr double kFocusStartScale = 2.0;
constexpr double kFocusInDuration = 0.3;
constexpr double kFocusOutDuration = 0.5;
constexpr double kFocusOutDelay = 0.5;
// The spinner sits 44 points above the view's centre.
constexpr double kSpinnerRise = 44;
// The label is only sized here; each fire centres it at the rocket plan's labelCenter.
constexpr Rect kUploadLabelFrame{0, 0, 150, 21};

// Returns the platform's device-orientation number, the same numbering OVCameraGeometry takes
// (1–4, 0 unknown, 5 and 6 face up and down).
int64_t currentDeviceOrientation() { return static_cast<int64_t>(Application::shared().deviceOrientation()); }

// Runs `task` on the main thread: at once when already there.
void onMain(std::function<void()> task) {
    // On the main thread the task runs synchronously, before onMain returns; elsewhere it is
    // queued.
    if (RunLoop::main().isCurrent()) task();
    else RunLoop::main().async(std::move(task));
}

}  // namespace

OVCameraViewController::OVCameraViewController(KVScreenEnvironment environment) : env_(environment.resolved()) {}

OVCameraViewController::~OVCameraViewController() = default;

std::shared_ptr<OVCameraViewController> OVCameraViewController::self() {
    // Every callback in this screen captures a weak_ptr made from this pointer, so pending blocks
    // never keep a closed screen alive.
    return std::static_pointer_cast<OVCameraViewController>(shared_from_this());
}

std::shared_ptr<KVFileTransmitDelegate> OVCameraViewController::transmitDelegate() {
    // The engine gets this shared pointer; viewDidDisappear later compares the engine's delegate
    // against this same object.
    return std::static_pointer_cast<KVFileTransmitDelegate>(self());
}

// ---------------------------------------------------------------------------------------------------------
// Screen life

void OVCameraViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(Color::black());
    // The scene: the live picture's area over the whole screen.
    previewView_ = std::make_shared<View>(view()->bounds());
    // The preview view grows with the root view; commonInitialize reads its laid-out frame later.
    previewView_->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    previewView_->setBackgroundColor(Color::black());
    view()->addSubview(previewView_);

    const auto views = Nib::load(OVCameraControlView::kNibName, this);
    // The panel is the nib's first view. When it is missing or of another type,
    // bottomContainerView_ stays null and every panel step is skipped.
    if (!views.empty()) bottomContainerView_ = std::dynamic_pointer_cast<OVCameraControlView>(views.front());
    // Zero rects mean "not yet set"; viewWillAppear tests forwardFrame_ and previewRect_ to do its
    // one-time work.
    forwardFrame_ = Rect::zero();
    cameraHelper_ = std::make_shared<OVCameraHelper>();
    cameraHelper_->setDelegate(std::static_pointer_cast<OVCameraHelperDelegate>(self()));
    currTouchPoint_ = view()->bounds().center();
    firePoint_ = view()->bounds().center();
    rocketIsFlying_ = false;
    previewRect_ = Rect::zero();
}

void OVCameraViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("camera_enter_page");

    // previewRect_ is zero only before the first commonInitialize. layoutIfNeeded runs first so
    // that previewView_'s frame has its final size.
    if (previewRect_ == Rect::zero()) {
        view()->layoutIfNeeded();
        commonInitialize();
    }
    const Rect bounds = view()->bounds();
    // The panel is moved once to the right edge at full height: with bounds 1024 × 768 and a panel
    // 120 wide, its frame becomes {904, 0, 120, 768}.
    if (forwardFrame_ == Rect::zero() && bottomContainerView_) {
        const double width = bottomContainerView_->frame().width();
        forwardFrame_ = {bounds.width() - width, 0, width, bounds.height()};
        bottomContainerView_->setFrame(forwardFrame_);
    }
    if (bottomContainerView_) {
        // The panel is added again on each appearance because viewWillDisappear removes it.
        // bottomRect_ marks where touches must not set focus.
        view()->addSubview(bottomContainerView_);
        bottomRect_ = bottomContainerView_->frame();
    }

    // The interface orientation is stored as a device-orientation number: interface landscape left
    // becomes 4, and anything else becomes 3.
    originalOrientation_ = Application::shared().statusBarOrientation() == InterfaceOrientation::LandscapeLeft ? 4 : 3;
    if (auto layer = cameraHelper_->previewLayer())
        layer->setVideoOrientation(static_cast<platform::camera::CaptureVideoOrientation>(originalOrientation_));
    cameraHelper_->setVideoOrientation(originalOrientation_);
    // The session runs only while the screen is showing; viewWillDisappear stops it.
    if (auto session = cameraHelper_->session()) session->startRunning();

    // Shows the shot buttons, hides any photo and rocket, and cancels any unfinished upload.
    reset();

    if (auto nav = navigationController()) {
        if (!nav->isNavigationBarHidden()) nav->setNavigationBarHidden(true, animated);
    } else {
        auto& app = Application::shared();
        isStatusBarHiddenBeforeShowCamera_ = app.isStatusBarHidden();
        // Without a navigation controller, the status bar's earlier state is recorded before it is
        // hidden.
        if (!isStatusBarHiddenBeforeShowCamera_) app.setStatusBarHidden(true, StatusBarAnimation::Slide);
    }

    std::weak_ptr<OVCameraViewController> weak = self();
    takePictureObserver_ = env_.center->addObserver(
        OVCameraTakePictureNotification,
        [weak](const Notification& notification) {
            if (auto screen = weak.lock()) screen->didReceivePictureTakenNotification(notification);
        },
        this);
    // The orientation notification is posted from shouldAutorotate; onMain makes the button turn
    // run on the main thread.
    orientationObserver_ = env_.center->addObserver(OVCameraOrientationChangeNotification, [weak](const Notification& n) {
        onMain([weak, n] {
            if (auto screen = weak.lock()) screen->didReceiveOrientationChangedNotification(n);
        });
    });

    checkCameraAuthorized();
}

void OVCameraViewController::viewWillDisappear(bool animated) {
    if (alertView_ && alertView_->isVisible()) {
        // The alert's delegate is cleared before dismissal so that clickedButtonAtIndex does not
        // pop a screen that is already leaving.
        alertView_->setDelegate({});
        alertView_->dismissWithClickedButtonIndex(0, false);
    }
    alertView_.reset();
    if (bottomContainerView_) bottomContainerView_->removeFromSuperview();
    takePictureObserver_.reset();
    orientationObserver_.reset();
    // The session is stopped here to match its start in viewWillAppear.
    if (auto session = cameraHelper_->session()) session->stopRunning();
    env_.analytics->endLogPageView(kPageName);
    ViewController::viewWillDisappear(animated);
}

void OVCameraViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // Leaves the engine's slot to whoever took it since (and never makes an engine just to look).
    if (!tookTransmitSlot_) return;
    // The flag is cleared first, and the engine's delegate is cleared only while it is still this
    // screen.
    tookTransmitSlot_ = false;
    auto engine = env_.transfers();
    if (engine && engine->delegate().get() == static_cast<KVFileTransmitDelegate*>(this)) engine->setDelegate({});
}

bool OVCameraViewController::shouldAutorotate() const {
    // Each device turn is answered with false, so the interface never rotates; the posted device
    // orientation turns the buttons instead.
    env_.center->post(OVCameraOrientationChangeNotification, {{"orientation", currentDeviceOrientation()}});
    return false;
}

void OVCameraViewController::didReceiveOrientationChangedNotification(const Notification& notification) {
    const auto& info = notification.userInfo;
    // A missing or non-object userInfo, or a missing key, gives 0 (unknown), which is passed on to
    // buttonTurn as it is.
    adjustOrientation(info.is_object() ? info.value("orientation", int64_t{0}) : 0);
}

void OVCameraViewController::orientationDidChange(const Notification& /*notification*/) {
    const auto layer = cameraHelper_ ? cameraHelper_->previewLayer() : nullptr;
    if (!layer) return;
    // Face up, face down and unknown are no way to show a picture: the picture stays as it is.
    const int64_t device = currentDeviceOrientation();
    // Only numbers 1 to 4 (portrait, upside down, landscape left, landscape right) pass.
    const bool upright = device >= static_cast<int64_t>(DeviceOrientation::Portrait) &&
                         device <= static_cast<int64_t>(DeviceOrientation::LandscapeRight);
    // The capture numbers are the device's: a device turned left shows its picture landscape right.
    if (upright) layer->setVideoOrientation(static_cast<platform::camera::CaptureVideoOrientation>(device));
}

void OVCameraViewController::commonInitialize() {
    previewRect_ = previewView_->frame();
    // The helper's preview fills the preview view's bounds. Its frame was saved above so that
    // later touches can be tested against it.
    cameraHelper_->configureWithParentLayer(previewView_, previewView_->bounds());
    addCameraEditButtons();
    addFocusView();
    addPinchGesture();
    addPreviewImage();
    rocketImageView_.reset();
    uploadBackgroundView_.reset();
    uploadLabel_.reset();
    sendCameraFileInfo_.reset();
    // The text is a format with one integer, filled by KVFormatText with the whole percent.
    uploadProgressText_ = env_.localized("kv_camera_upload_progress_tips") + "%d%%";
    uploaded_ = false;
}

void OVCameraViewController::addCameraEditButtons() {
    if (!bottomContainerView_) return;
    auto& outlets = bottomContainerView_->outlets();
    const std::pair<std::shared_ptr<Button>, const char*> titled[] = {
        {outlets.cancelButton, "kv_camera_rephotograph"},
        {outlets.uploadButton, "kv_camera_upload"},
        {outlets.annotationButton, "kv_control_menu_annotation"},
    };
    for (const auto& entry : titled) {
        const auto& button = entry.first;
        button->setBackgroundColor(Color::clear());
        button->setTitle(env_.localized(entry.second));
        button->setTitleColor(kCyan);
        button->titleLabel()->setNumberOfLines(1);
        button->titleLabel()->setAdjustsFontSizeToFitWidth(true);
        button->titleLabel()->setMinimumScaleFactor(kTitleMinimumScale);
        // The three photo buttons stay hidden until a photo is shown; only the quit button is
        // visible at first.
        button->setHidden(true);
    }
    outlets.quitButton->setBackgroundColor(Color::clear());
    outlets.quitButton->setTitle(env_.localized("kv_camera_cancel"));
    outlets.quitButton->setTitleColor(kCyan);
    // Each panel button is placed a sixth of the screen height from its edge: a height of 768
    // gives 128.
    const double sixth = view()->bounds().height() / 6;
    bottomContainerView_->annotationTopConstraint = sixth;
    bottomContainerView_->uploadTopConstraint = sixth;
    bottomContainerView_->cancelBottomConstraint = sixth;
    bottomContainerView_->quitBottomConstraint = sixth;
    bottomContainerView_->setNeedsLayout();
}

void OVCameraViewController::addFocusView() {
    focusImageView_ = std::make_shared<ImageView>(Image::named("touch_focus_x.png"));
    focusImageView_->setAlpha(0);
    // The mark takes no touches, so every tap still reaches touchesBegan on the root view.
    focusImageView_->setUserInteractionEnabled(false);
    view()->addSubview(focusImageView_);
}

void OVCameraViewController::addPinchGesture() {
    std::weak_ptr<OVCameraViewController> weak = self();
    // The gesture's owner holds the recognizer, and the weak capture keeps the recognizer from
    // owning the screen.
    pinch_ = std::make_shared<PinchGestureRecognizer>([weak](GestureRecognizer& gesture) {
        if (auto screen = weak.lock()) screen->handlePinch(static_cast<PinchGestureRecognizer&>(gesture));
    });
    view()->addGestureRecognizer(pinch_);
}

void OVCameraViewController::addPreviewImage() {
    previewImageView_ = std::make_shared<ImageView>(previewRect_);
    previewImageView_->setBackgroundColor(Color::red());
    previewImageView_->setContentMode(ContentMode::AspectFit);
    previewImageView_->setUserInteractionEnabled(true);
    previewImageView_->setHidden(true);
    // The photo view is placed under the panel when the panel is already in the root view. On the
    // first appearance the panel is added after this, so it ends up on top either way.
    if (bottomContainerView_ && bottomContainerView_->superview().get() == view().get())
        view()->insertSubviewBelow(previewImageView_, bottomContainerView_.get());
    else
        view()->addSubview(previewImageView_);
}

void OVCameraViewController::reset() {
    if (bottomContainerView_) {
        auto& outlets = bottomContainerView_->outlets();
        outlets.cameraShotButton->setUserInteractionEnabled(true);
        outlets.cameraShotButton->setHidden(false);
        outlets.quitButton->setHidden(false);
        outlets.uploadButton->setHidden(true);
        outlets.uploadButton->setEnabled(true);
        outlets.cancelButton->setHidden(true);
        outlets.annotationButton->setHidden(true);
    }
    if (previewImageView_) previewImageView_->setHidden(true);
    uploaded_ = false;
    hideRocketView();
    // Any unfinished upload is cancelled, so engine answers that arrive later are ignored by
    // isCurrentUpload.
    cancelUploadTask();
    // Turns the buttons that are now visible to the current device orientation.
    adjustOrientation(currentDeviceOrientation());
}

// ---------------------------------------------------------------------------------------------------------
// Permission

void OVCameraViewController::checkCameraAuthorized() {
    // strtod reads the leading number: "6.1.3" gives 6.1, so no check is made, and an unreadable
    // version gives 0, which is skipped too.
    if (std::strtod(Application::shared().systemVersion().c_str(), nullptr) < kPermissionSystemVersion) return;
    switch (CameraAuthorization::status()) {
    case AuthorizationStatus::NotDetermined: {
        std::weak_ptr<OVCameraViewController> weak = self();
        CameraAuthorization::requestAccess([weak](bool granted) {
            // Granted access needs nothing more; a refusal shows the same alert as Denied.
            if (granted) return;
            // The answer comes on another thread; the dialog belongs on the main one.
            RunLoop::main().async([weak] {
                if (auto screen = weak.lock()) screen->showAlertErrorMessage(screen->env_.localized("kv_camera_access_denied"));
            });
        });
        break;
    }
    case AuthorizationStatus::Restricted:
    // Restricted and Denied show the alert at once; its button pops the screen.
    case AuthorizationStatus::Denied: showAlertErrorMessage(env_.localized("kv_camera_access_denied")); break;
    case AuthorizationStatus::Authorized: break;
    }
}

void OVCameraViewController::showAlertErrorMessage(const std::string& message) {
    // alertView_ keeps the alert so that viewWillDisappear can dismiss it.
    alertView_ = std::make_shared<AlertView>("", message, std::static_pointer_cast<AlertViewDelegate>(self()),
                                             env_.localized("kv_common_ok"));
    showAlertOnceOnWindow(self(), &OVCameraViewController::alertView_);
}

void OVCameraViewController::clickedButtonAtIndex(AlertView& /*alert*/, long /*index*/) {
    // Any button of the alert leaves the camera screen.
    if (auto nav = navigationController()) nav->popViewController(true);
}

// ---------------------------------------------------------------------------------------------------------
// Orientation

void OVCameraViewController::adjustOrientation(int64_t deviceOrientation) {
    if (!bottomContainerView_) return;
    auto& outlets = bottomContainerView_->outlets();
    for (const auto& button : {outlets.quitButton, outlets.cancelButton, outlets.uploadButton, outlets.annotationButton}) {
        // Only visible buttons are turned, so every path that shows buttons calls
        // adjustOrientation afterwards to turn them too.
        if (!button->isHidden()) makeView(button, deviceOrientation, true);
    }
}

void OVCameraViewController::makeView(const ViewPtr& target, int64_t deviceOrientation, bool animated) {
    // buttonTurn gives degrees, which are converted to radians for the transform.
    const double angle = OVCameraGeometry::radians(OVCameraGeometry::buttonTurn(deviceOrientation, originalOrientation_));
    auto turn = [target, angle] { target->setTransform(AffineTransform::rotation(angle)); };
    if (animated) {
        // Buttons turn with an ease-in animation; makeView's callers pass false for a view being
        // placed just now.
        View::animate(kButtonTurnDuration, 0, AnimationOptions{AnimationCurve::EaseIn, false}, turn);
    } else {
        View::performWithoutAnimation(turn);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Capture and album

void OVCameraViewController::takePictureBtnPressed() {
    env_.analytics->event("camera_click_take_picture");
    if (!bottomContainerView_) return;
    // The shot button stays untouchable until albumSaveDidEnd re-enables it after
    // kReenableShotDelay, so only one photo is taken at a time.
    bottomContainerView_->outlets().cameraShotButton->setUserInteractionEnabled(false);
    activityView_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::WhiteLarge);
    const Point centre = view()->bounds().center();
    activityView_->setCenter({centre.x, centre.y - kSpinnerRise});
    activityView_->startAnimating();
    view()->addSubview(activityView_);

    // What the crop and the turns need, read here on the main thread for the capture queue.
    ShotGeometry geometry;
    // These values are read on the main thread and copied into the completion, which runs on the
    // still output's queue.
    geometry.photoViewWidth = previewImageView_ ? previewImageView_->frame().width() : 0;
    geometry.preview = previewView_->frame().size;
    geometry.deviceOrientation = currentDeviceOrientation();
    geometry.originalOrientation = originalOrientation_;
    std::weak_ptr<OVCameraViewController> weak = self();
    // The store is taken now, while the environment is read on the main thread.
    auto photos = env_.photos();
    cameraHelper_->takePicture([weak, geometry, photos](ImagePtr image) {
        writeToAlbumWithImage(weak, std::move(image), geometry, photos);
    });
}

void OVCameraViewController::writeToAlbumWithImage(std::weak_ptr<OVCameraViewController> weak, ImagePtr image,
                                                   ShotGeometry geometry, std::shared_ptr<KVFileInfoStore> photos) {
    ImagePtr albumCopy, shownCopy;
    // A null or empty photo leaves both copies null, and the album then answers with its own
    // error.
    if (image && !image->isEmpty()) {
        ImagePtr cropped = image;
        // The photo is cropped only when it is wider than the photo view, as cropRect decides.
        if (auto rect = OVCameraGeometry::cropRect(image->size(), geometry.photoViewWidth, geometry.preview))
            cropped = makeImage(platform::graphics::croppedImage(*image, *rect));
        const double albumTurn = OVCameraGeometry::albumTurn(geometry.deviceOrientation);
        // The album copy is turned by the device orientation at the shot and the shown copy by the
        // interface; a turn of 0 reuses the cropped image.
        albumCopy = albumTurn == 0 ? cropped : makeImage(platform::graphics::rotatedByDegrees(*cropped, albumTurn));
        const double shownTurn = OVCameraGeometry::shownTurn(geometry.originalOrientation);
        shownCopy = shownTurn == 0 ? cropped : makeImage(platform::graphics::rotatedByDegrees(*cropped, shownTurn));
    }
    // The result always reaches albumSaveDidEnd on the main thread, and a closed screen drops it.
    auto finish = [weak, shownCopy](KVLocalFileInfoPtr fileInfo, std::optional<KVError> error) {
        RunLoop::main().async([weak, fileInfo, error, shownCopy] {
            if (auto screen = weak.lock()) screen->albumSaveDidEnd(fileInfo, error, shownCopy);
        });
    };
    if (!photos) {
        // Without a store, the failure is reported through the same path as an album error.
        finish(nullptr, KVError{"AlbumErrorDomain", 0, "The image to be written is nil", {}});
        return;
    }
    // No photo (the camera gave none) is refused by the album with its own error.
    photos->writeImageToAlbum(albumCopy, finish);
}

void OVCameraViewController::albumSaveDidEnd(KVLocalFileInfoPtr fileInfo, std::optional<KVError> error,
                                             ImagePtr shown) {
    if (activityView_) {
        activityView_->stopAnimating();
        activityView_->removeFromSuperview();
        activityView_.reset();
    }
    std::weak_ptr<OVCameraViewController> weak = self();
    // The shot button comes back after the delay whether the save succeeded or failed.
    UIClock::schedule(kReenableShotDelay, [weak] {
        auto screen = weak.lock();
        if (screen && screen->bottomContainerView_)
            screen->bottomContainerView_->outlets().cameraShotButton->setUserInteractionEnabled(true);
    });
    if (fileInfo) {
        uploadCameraPicture(fileInfo);
        // shownImage_ is set before the post so that the notification's handler finds the new
        // photo.
        shownImage_ = shown;
        env_.center->post(OVCameraTakePictureNotification, nlohmann::json{{"localFileInfo", fileInfo->filePath()}}, this);
        return;
    }
    // On failure a notice shows the error's description, or empty text when there is none.
    auto notice = KVNotices::showDetail(view(), error ? error->description : std::string(), kAlbumErrorSeconds);
    if (notice) notice->setRemovesFromSuperviewOnHide(true);
}

void OVCameraViewController::uploadCameraPicture(const KVLocalFileInfoPtr& fileInfo) {
    // Any earlier unfinished upload is cancelled before the new one starts.
    cancelUploadTask();
    auto engine = env_.transfers();
    if (!engine) return;
    engine->setDelegate(transmitDelegate());
    // The flag records that this screen took the engine's delegate slot, so viewDidDisappear knows
    // to give it back.
    tookTransmitSlot_ = true;
    sendCameraFileInfo_ = engine->sendCameraPicture(fileInfo);
}

void OVCameraViewController::didReceivePictureTakenNotification(const Notification& /*notification*/) {
    if (!bottomContainerView_) return;
    showPhotoButtons(true);
    previewImageView_->setImage(shownImage_);
    previewImageView_->setHidden(false);
    adjustOrientation(currentDeviceOrientation());
}

void OVCameraViewController::showPhotoButtons(bool photoShown) {
    auto& outlets = bottomContainerView_->outlets();
    outlets.cameraShotButton->setHidden(photoShown);
    outlets.quitButton->setHidden(photoShown);
    outlets.uploadButton->setHidden(!photoShown);
    outlets.cancelButton->setHidden(!photoShown);
    // The annotation button shows only without a photo on screen and after a send has finished
    // (uploaded_).
    outlets.annotationButton->setHidden(photoShown || !uploaded_);
}

// ---------------------------------------------------------------------------------------------------------
// Touches and other actions

void OVCameraViewController::touchesBegan(const TouchSet& touches, const TouchEvent& /*event*/) {
    if (touches.empty()) return;
    const Point point = touches.front()->locationInView(view().get());
    if (previewImageView_ && !previewImageView_->isHidden()) {
        // The start of a swipe over the photo.
        if (previewRect_.contains(point)) touchTrace_ = 0;
        return;
    }
    currTouchPoint_ = point;
    // The focus point is skipped outside the preview or over the panel, although currTouchPoint_
    // is still updated.
    if (!previewRect_.contains(point) || bottomRect_.contains(point)) return;
    cameraHelper_->focusInPoint(point);
    if (!focusImageView_) return;
    auto focus = focusImageView_;
    View::performWithoutAnimation([focus, point] {
        // Cancels the previous tap's animations so the mark jumps to the new point at double size.
        focus->removeAllAnimations();
        focus->setCenter(point);
        focus->setTransform(AffineTransform::scale(kFocusStartScale, kFocusStartScale));
    });
    View::animate(
        kFocusInDuration, 0, AnimationOptions{AnimationCurve::EaseInOut, true},
        [focus] {
            focus->setAlpha(1);
            focus->setTransform(AffineTransform::identity());
        },
        [focus](bool finished) {
            // A shrink cut short by a newer tap never starts its fade, so an old chain cannot hide
            // the new mark.
            if (!finished) return;
            View::animate(kFocusOutDuration, kFocusOutDelay, AnimationOptions{AnimationCurve::EaseInOut, true},
                          [focus] { focus->setAlpha(0); });
        });
}

void OVCameraViewController::touchesMoved(const TouchSet& /*touches*/, const TouchEvent& /*event*/) {
    // Each move over the shown photo counts toward a swipe.
    if (previewImageView_ && !previewImageView_->isHidden()) ++touchTrace_;
}

void OVCameraViewController::touchesEnded(const TouchSet& /*touches*/, const TouchEvent& /*event*/) {
    if (!previewImageView_ || previewImageView_->isHidden()) return;
    // At least kSwipeMoves moves fire the photo; while a rocket flies, a swipe does nothing.
    if (touchTrace_ >= kSwipeMoves && !rocketIsFlying_) {
        env_.analytics->event("camera_gesture_upload");
        fireImage();
    }
}

void OVCameraViewController::handlePinch(PinchGestureRecognizer& gesture) { cameraHelper_->pinchCameraView(gesture); }

void OVCameraViewController::cancelButtonPressed() {
    env_.analytics->event("camera_click_rephoto");
    if (!bottomContainerView_) return;
    showPhotoButtons(false);
    bottomContainerView_->outlets().uploadButton->setEnabled(true);
    previewImageView_->setHidden(true);
    // The rocket and the upload go away together with the photo.
    hideRocketView();
    cancelUploadTask();
    adjustOrientation(currentDeviceOrientation());
}

void OVCameraViewController::quitButtonPressed() {
    env_.analytics->event("camera_click_quit");
    if (auto nav = navigationController()) nav->popViewController(true);
}

void OVCameraViewController::annotationButtonPressed() {
    env_.analytics->event("camera_click_annotation");
    // Annotation mode opens only when the navigation controller is a KVNavigationController.
    if (auto nav = dynamic_cast<KVNavigationController*>(navigationController())) nav->naviToMirroringViewInAnnotationMode(true);
}

// ---------------------------------------------------------------------------------------------------------
// The send: rocket, progress and the engine's answers

void OVCameraViewController::uploadButtonPressed() {
    env_.analytics->event("camera_click_upload");
    fireImage();
}

void OVCameraViewController::fireImage() {
    // The upload button is hidden so that a fire cannot start twice. The rocket always starts from
    // the view's centre.
    if (bottomContainerView_) bottomContainerView_->outlets().uploadButton->setHidden(true);
    firePoint_ = view()->bounds().center();
    fireInTheHole();
    env_.center->post(OVCameraUploadDidClickNotification, nullptr, this);
}

void OVCameraViewController::fireInTheHole() {
    rocketIsFlying_ = true;
    // The rocket, dimming view and label are made once and reused by later fires.
    if (!rocketImageView_) {
        rocketImageView_ = std::make_shared<ImageView>();
        rocketImageView_->setAnimationDuration(kRocketFrameDuration);
        rocketImageView_->setUserInteractionEnabled(false);
    }
    const Size viewSize = view()->bounds().size;
    const auto plan = OVCameraGeometry::rocketPlan(originalOrientation_, currentDeviceOrientation(), firePoint_, viewSize);
    std::vector<ImagePtr> frames;
    for (const char* name : {"rocket1.png", "rocket2.png"}) {
        auto picture = Image::named(name);
        if (!picture) continue;
        // Each frame is turned by the plan; a missing picture is skipped, and with no frames the
        // rocket shows no image.
        frames.push_back(plan.turn == 0 ? picture : makeImage(platform::graphics::rotatedByDegrees(*picture, plan.turn)));
    }
    auto rocket = rocketImageView_;
    const Point fire = firePoint_;
    // A previous flight is cut off, and the rocket jumps to its size and start point without
    // animation.
    View::performWithoutAnimation([rocket, fire, plan] {
        rocket->removeAllAnimations();
        rocket->setBounds({0, 0, plan.size.width, plan.size.height});
        rocket->setCenter(fire);
    });
    rocketImageView_->setImage(frames.empty() ? nullptr : frames.front());
    rocketImageView_->setAnimationImages(frames);
    rocketImageView_->setHidden(false);
    // rocketFlyAway reads the flight's end point from here.
    rocketEndPoint_ = plan.endPoint;

    if (!uploadBackgroundView_) {
        uploadBackgroundView_ = std::make_shared<View>(view()->bounds());
        uploadBackgroundView_->setBackgroundColor(Color::black());
        uploadBackgroundView_->setAlpha(kDimmingAlpha);
        uploadLabel_ = std::make_shared<Label>(kUploadLabelFrame);
        uploadLabel_->setTextAlignment(TextAlignment::Center);
        uploadLabel_->setTextColor(Color::white());
        uploadLabel_->setBackgroundColor(Color::clear());
    }
    uploadLabel_->setCenter(plan.labelCenter);
    uploadLabel_->setText(KVFormatText(uploadProgressText_, {int64_t{0}}));
    // The label is turned at once to the device orientation, not animated.
    makeView(uploadLabel_, currentDeviceOrientation(), false);

    // The dimming view goes under the rocket; both sit on the photo view, so hiding the photo
    // hides them too.
    previewImageView_->addSubview(uploadBackgroundView_);
    previewImageView_->addSubview(rocketImageView_);

    auto info = sendCameraFileInfo_;
    const auto state = info ? info->fileState() : KVFileStateNew;
    // When the file has already arrived, the rocket flies away at once and no progress label is
    // shown.
    if (state == KVFileStateFinished) {
        rocketFlyAway(true, info);
        return;
    }
    previewImageView_->addSubview(uploadLabel_);
    previewImageView_->bringSubviewToFront(rocketImageView_.get());
    rocketImageView_->startAnimating();
    // A failed or timed-out send is restarted; a new or running one simply waits for the engine's
    // callbacks.
    if (info && (state == KVFileStateFailed || state == KVFileStateRequestTimeout)) {
        if (auto engine = env_.transfers()) engine->reSendFile(info);
    }
}

void OVCameraViewController::rocketFlyAway(bool open, const KVSendFileInfoPtr& info) {
    std::weak_ptr<OVCameraViewController> weak = self();
    onMain([weak, open, info] {
        auto screen = weak.lock();
        // "Rephotograph" came first: the rocket is gone and the photo with it.
        if (!screen || !screen->rocketImageView_ || !screen->rocketImageView_->superview() ||
            !screen->isCurrentUpload(info))
            return;
        auto rocket = screen->rocketImageView_;
        const Point end = screen->rocketEndPoint_;
        View::animate(
            kRocketFlightDuration, [rocket, end] { rocket->setCenter(end); },
            [weak, open, info](bool finished) {
                auto screen = weak.lock();
                // Cut short (the rocket was taken away by "rephotograph" or a new fire), or the photo it
                // carried is no longer the one shown: the screen is not the flight's any more.
                if (!finished || !screen || !screen->isCurrentUpload(info)) return;
                screen->hideRocketView();
                if (screen->bottomContainerView_) {
                    auto& outlets = screen->bottomContainerView_->outlets();
                    outlets.cameraShotButton->setHidden(false);
                    outlets.quitButton->setHidden(false);
                    outlets.uploadButton->setHidden(true);
                    outlets.uploadButton->setEnabled(true);
                    outlets.cancelButton->setHidden(true);
                }
                screen->previewImageView_->setHidden(true);
                screen->rocketIsFlying_ = false;
                // uploaded_ lets later calls to showPhotoButtons show the annotation button.
                screen->uploaded_ = true;
                if (open) {
                    // With open, the engine opens the sent file remotely and the annotation button
                    // appears.
                    if (auto engine = screen->env_.transfers(); engine && info) engine->openRemoteInfo(info);
                    if (screen->bottomContainerView_) screen->bottomContainerView_->outlets().annotationButton->setHidden(false);
                }
                screen->adjustOrientation(currentDeviceOrientation());
            });
    });
}

void OVCameraViewController::hideRocketView() {
    // The views are only removed and kept for the next fire.
    if (rocketImageView_) {
        rocketImageView_->stopAnimating();
        rocketImageView_->removeFromSuperview();
    }
    if (uploadBackgroundView_) uploadBackgroundView_->removeFromSuperview();
    if (uploadLabel_) uploadLabel_->removeFromSuperview();
}

void OVCameraViewController::cancelUploadTask() {
    // A finished upload is not cancelled. The pointer is dropped either way, so isCurrentUpload
    // rejects every later answer for it.
    if (sendCameraFileInfo_ && sendCameraFileInfo_->fileState() != KVFileStateFinished) {
        if (auto engine = env_.transfers()) engine->cancelSpecifiedOperation(sendCameraFileInfo_);
    }
    sendCameraFileInfo_.reset();
}

void OVCameraViewController::showErrorMessage(const std::string& message) {
    // The notice is turned by the device orientation alone; an angle of 0 leaves it as it is.
    const double angle = OVCameraGeometry::noticeTurn(currentDeviceOrientation());
    auto notice = KVNotices::showDetail(view(), message, kUploadErrorSeconds);
    if (!notice) return;
    notice->setRemovesFromSuperviewOnHide(true);
    if (angle != 0) View::performWithoutAnimation([notice, angle] { notice->setTransform(AffineTransform::rotation(angle)); });
}

bool OVCameraViewController::isCurrentUpload(const KVTransmitFileInfoPtr& info) const {
    // Compares the objects themselves, so another send of the same file does not count as current.
    return info && sendCameraFileInfo_ && info.get() == sendCameraFileInfo_.get();
}

void OVCameraViewController::onTransmitProgressUpdated(const KVSendFileInfoPtr& info) {
    std::weak_ptr<OVCameraViewController> weak = self();
    RunLoop::main().async([weak, info] {
        auto screen = weak.lock();
        // Progress is ignored unless it belongs to the current upload and labelOnScreen() holds.
        if (!screen || !screen->isCurrentUpload(info) || !screen->labelOnScreen()) return;
        // Truncated, as the progress text shows whole percents.
        const auto percent = static_cast<int64_t>(static_cast<double>(info->transmitProgress()) * 100);
        screen->uploadLabel_->setText(KVFormatText(screen->uploadProgressText_, {percent}));
    });
}

void OVCameraViewController::onTransmitSuccess(const KVTransmitFileInfoPtr& info) {
    std::weak_ptr<OVCameraViewController> weak = self();
    RunLoop::main().async([weak, info] {
        auto screen = weak.lock();
        if (!screen || !screen->isCurrentUpload(info) || !screen->labelOnScreen()) return;
        // sendCameraFileInfo_ is the same object as info here, since isCurrentUpload passed.
        screen->rocketFlyAway(true, screen->sendCameraFileInfo_);
    });
}

// A timeout, a failed request and a failed transfer are all handled by uploadDidFail.
void OVCameraViewController::onRequestTimeout(const KVTransmitFileInfoPtr& info) { uploadDidFail(info); }

void OVCameraViewController::onRequestFail(const KVTransmitFileInfoPtr& info, const std::optional<std::string>& /*reason*/) {
    uploadDidFail(info);
}

void OVCameraViewController::onTransmitFail(const KVTransmitFileInfoPtr& info, const std::string& /*reason*/) {
    uploadDidFail(info);
}

void OVCameraViewController::uploadDidFail(const KVTransmitFileInfoPtr& info) {
    std::weak_ptr<OVCameraViewController> weak = self();
    RunLoop::main().async([weak, info] {
        auto screen = weak.lock();
        if (!screen || !screen->isCurrentUpload(info)) return;
        // With the label showing, the upload button returns and an error notice appears.
        // sendCameraFileInfo_ is kept, so a new fire can call reSendFile when the file's state is
        // failed or timed out.
        if (screen->labelOnScreen()) {
            if (screen->bottomContainerView_) screen->bottomContainerView_->outlets().uploadButton->setHidden(false);
            screen->showErrorMessage(screen->env_.localized("kv_camera_upload_fail"));
        }
        screen->hideRocketView();
    });
}
