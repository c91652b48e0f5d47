/*
 * Drives the camera screen: viewDidLoad builds the pipeline once, a preview view, a capture
 * session with the default camera as input and a metadata output restricted to QR codes, whose
 * results arrive on a serial queue at captureOutput. Appearing checks the camera permission,
 * starts the overlay's animation and the session; disappearing closes any dialog and stops both.
 * Foreground and background notifications start and stop the session through weak references, and
 * running_ keeps repeated starts or stops from reaching the session. readSucceed_ flips once and
 * never back, so at most one code reaches the delegate; the delegate is read under a mutex because
 * captureOutput runs off the main thread.
 */
#include "screens/connect/KVQRCodeScanViewController.h"

#include <cstdlib>

#include "platform/analytics/UsageAnalytics.h"
#include "platform/camera/CameraAuthorization.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Application.h"
#include "platform/ui/Application.h"
#include "platform/ui/Nib.h"
#include "screens/KVAlertPresenting.h"

using namespace platform::camera;
using platform::foundation::RunLoop;
using namespace platform::ui;

namespace {
constexpr const char* kPageName = "KVQRCodeScanViewController";
// The permission is asked from this system version on.
constexpr double kPermissionSystemVersion = 7.0;
}  // namespace

KVQRCodeScanViewController::KVQRCodeScanViewController(KVScreenEnvironment environment)
    : env_(environment.resolved()) {}

KVQRCodeScanViewController::~KVQRCodeScanViewController() {
    // Dropping the tokens ends the notifications; the session is then stopped whatever running_
    // says.
    foregroundObserver_.reset();
    backgroundObserver_.reset();
    if (captureSession_) captureSession_->stopRunning();
}

std::shared_ptr<KVQRCodeScanViewController> KVQRCodeScanViewController::self() {
    // shared_from_this requires the controller to be owned by a shared_ptr before viewDidLoad or
    // any dialog runs; otherwise it throws std::bad_weak_ptr.
    return std::static_pointer_cast<KVQRCodeScanViewController>(shared_from_this());
}

void KVQRCodeScanViewController::setDelegate(std::weak_ptr<QRCodeScanDelegate> delegate) {
    // The lock pairs with delegate(), which captureOutput calls on the metadata queue while this
    // may run on the main thread.
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<QRCodeScanDelegate> KVQRCodeScanViewController::delegate() const {
    std::lock_guard lock(delegateMutex_);
    // Null once the delegate is gone; captureOutput then hands the code to no one.
    return delegate_.lock();
}

// ---------------------------------------------------------------------------------------------------------
// Screen life

void KVQRCodeScanViewController::viewDidLoad() {
    KVViewController::viewDidLoad();
    view()->setBackgroundColor(Color::black());
    previewView_ = std::make_shared<CaptureVideoPreviewView>(view()->bounds());
    previewView_->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    // The setup hands the session to previewView_, so the preview view has to exist first.
    setupCaptureSession();
    // The setup only builds the session; nothing runs until startRunning.
    running_ = false;
    readSucceed_ = false;
    view()->addSubview(previewView_);

    // The observers capture a weak reference so the notification center does not keep the screen
    // alive.
    std::weak_ptr<KVQRCodeScanViewController> weak = self();
    foregroundObserver_ = env_.center->addObserver(platform::system::kApplicationWillEnterForegroundNotification,
                                                   [weak](const platform::foundation::Notification&) {
                                                       if (auto screen = weak.lock()) screen->startRunning();
                                                   });
    backgroundObserver_ = env_.center->addObserver(platform::system::kApplicationDidEnterBackgroundNotification,
                                                   [weak](const platform::foundation::Notification&) {
                                                       if (auto screen = weak.lock()) screen->stopRunning();
                                                   });

    // The layout gets this controller as owner and binds its title and back button outlets, so
    // they are usable only after this load.
    const auto views = Nib::load("KVQRCodeScanView", this);
    // An empty result leaves the overlay null; every later use checks it.
    qrCodeScanView_ = views.empty() ? nullptr : std::dynamic_pointer_cast<KVQRCodeScanView>(views.front());
    if (qrCodeScanView_) {
        qrCodeScanView_->setFrame(view()->bounds());
        view()->addSubview(qrCodeScanView_);
    }
    if (auto back = outlets_.backBtn.lock()) back->setTitle(env_.localized("kv_common_back"));
    if (auto title = outlets_.titleLabel.lock()) title->setText(env_.localized("kv_nodelist_qrcode_scan"));
}

void KVQRCodeScanViewController::setupCaptureSession() {
    // A session is built at most once; but without a camera it stays null, so a later call looks
    // again and alerts again.
    if (captureSession_) return;
    videoDevice_ = CaptureDevice::defaultDevice();
    if (!videoDevice_) {
        KVLog("qr scan: no camera");
        // Without a session, startRunning and stopRunning do nothing, and the dialog's button
        // closes the screen.
        showAlertErrorMessage(env_.localized("kv_qrcode_device_support_problem"));
        return;
    }
    captureSession_ = CaptureSession::create();
    videoInput_ = CaptureDeviceInput::create(videoDevice_);
    if (captureSession_->canAddInput(videoInput_)) captureSession_->addInput(videoInput_);

    metadataOutput_ = CaptureMetadataOutput::create();
    // captureOutput runs on this serial queue rather than the main thread, which is why
    // readSucceed_ is atomic and the delegate is read under a mutex.
    metadataOutput_->setMetadataObjectsDelegate(
        std::static_pointer_cast<CaptureMetadataOutputObjectsDelegate>(self()),
        platform::foundation::SerialQueue::create(KVQRCodeMetadataQueueLabel));
    if (captureSession_->canAddOutput(metadataOutput_)) {
        captureSession_->addOutput(metadataOutput_);
        // Only QR codes are asked for; captureOutput still checks the type of the first object it
        // gets.
        metadataOutput_->setMetadataObjectTypes({kMetadataObjectTypeQRCode});
    } else {
        showAlertErrorMessage(env_.localized("kv_qrcode_device_support_problem"));
    }

    previewView_->setSession(captureSession_);
    previewView_->setVideoGravity(ContentMode::AspectFill);
    // Every orientation other than LandscapeLeft, portrait included, maps to LandscapeRight; the
    // screen does not autorotate, so this is set once.
    previewView_->setVideoOrientation(
        Application::shared().statusBarOrientation() == InterfaceOrientation::LandscapeLeft
            ? CaptureVideoOrientation::LandscapeLeft
            : CaptureVideoOrientation::LandscapeRight);
}

void KVQRCodeScanViewController::viewWillAppear(bool animated) {
    KVViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("qrcode_enter_page");
    // The session is started whatever the permission status; the check only decides whether a
    // dialog appears.
    checkCameraAuthorized();
    if (qrCodeScanView_) qrCodeScanView_->playAnimation();
    startRunning();
}

void KVQRCodeScanViewController::viewDidLayoutSubviews() {
    KVViewController::viewDidLayoutSubviews();
    if (previewView_) previewView_->setFrame(view()->bounds());
}

void KVQRCodeScanViewController::viewDidAppear(bool animated) {
    KVViewController::viewDidAppear(animated);
    // Keeps the overlay above the preview view.
    if (qrCodeScanView_) view()->bringSubviewToFront(qrCodeScanView_.get());
}

void KVQRCodeScanViewController::viewWillDisappear(bool animated) {
    // The delegate is cleared first so that this dismissal, not made by the user, does not reach
    // clickedButtonAtIndex and close the screen.
    if (alertView_ && alertView_->isVisible()) {
        alertView_->setDelegate({});
        alertView_->dismissWithClickedButtonIndex(alertView_->cancelButtonIndex(), false);
    }
    alertView_.reset();
    stopRunning();
    if (qrCodeScanView_) qrCodeScanView_->stopAnimation();
    env_.analytics->endLogPageView(kPageName);
    KVViewController::viewWillDisappear(animated);
}

void KVQRCodeScanViewController::startRunning() {
    // Both viewWillAppear and the foreground notification call this; running_ makes the second
    // call a no-op.
    if (running_ || !captureSession_) return;
    captureSession_->startRunning();
    running_ = true;
}

void KVQRCodeScanViewController::stopRunning() {
    if (!running_ || !captureSession_) return;
    captureSession_->stopRunning();
    running_ = false;
}

// ---------------------------------------------------------------------------------------------------------
// Permission and dialogs

void KVQRCodeScanViewController::checkCameraAuthorized() {
    // strtod reads only the leading number: "6.1.3" gives 6.1, below 7.0, so no check is made;
    // text with no number gives 0 and also skips it.
    if (std::strtod(Application::shared().systemVersion().c_str(), nullptr) < kPermissionSystemVersion) return;
    switch (CameraAuthorization::status()) {
    case AuthorizationStatus::NotDetermined: {
        std::weak_ptr<KVQRCodeScanViewController> weak = self();
        // Only a refusal is reported; a grant needs nothing more, since the session was already
        // started.
        CameraAuthorization::requestAccess([weak](bool granted) {
            if (granted) return;
            // The answer comes on another thread; the dialog belongs on the main one.
            RunLoop::main().async([weak] {
                if (auto screen = weak.lock()) screen->showAlertErrorMessage(screen->env_.localized("kv_camera_access_denied"));
            });
        });
        break;
    }
    case AuthorizationStatus::Restricted:
    case AuthorizationStatus::Denied:
        // Restricted and Denied both show the same dialog at once, on the calling thread.
        showAlertErrorMessage(env_.localized("kv_camera_access_denied"));
        break;
    case AuthorizationStatus::Authorized:
        break;
    }
}

void KVQRCodeScanViewController::showAlertErrorMessage(const std::string& message) {
    // An empty title and a single OK button, with this controller as delegate, so pressing it
    // closes the screen.
    alertView_ = std::make_shared<AlertView>("", message, std::static_pointer_cast<AlertViewDelegate>(self()),
                                             env_.localized("kv_common_ok"));
    showAlertOnceOnWindow(self(), &KVQRCodeScanViewController::alertView_);
}

void KVQRCodeScanViewController::clickedButtonAtIndex(AlertView& /*alert*/, long /*index*/) {
    // Every button index closes the screen; the dialog has only one.
    dismissViewController(true);
}

void KVQRCodeScanViewController::dismiss() { dismissViewController(true); }

// ---------------------------------------------------------------------------------------------------------
// Codes

void KVQRCodeScanViewController::captureOutput(CaptureMetadataOutput& /*output*/,
                                               const std::vector<MetadataObject>& objects) {
    // Only the first object of a result counts; once a code went out, nothing more does.
    if (readSucceed_.load() || objects.empty()) return;
    const MetadataObject& first = objects.front();
    if (first.type != kMetadataObjectTypeQRCode) return;
    // exchange sets the flag and reports whether it was already set, so even two callers that
    // passed the first check hand off only one code.
    if (readSucceed_.exchange(true)) return;
    // Without a delegate the code is still used up: the flag stays set and no later code is handed
    // on.
    if (auto receiver = delegate()) receiver->didFinishScanningWithQRCodeString(first.stringValue);
}
