#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include "FilesTestSupport.h"
#include "platform/camera/CameraAuthorization.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/foundation/Files.h"
#include "platform/ui/AlertView.h"
#include "screens/camera/OVCameraViewController.h"
#include "screens/KVArtwork.h"
#include "support/PictureChecks.h"
#include "support/RenderPath.h"

// The camera screen over the app's album and transfer engine, with a picture file as the camera and the
// fake display taking the uploads.
namespace {

using namespace filestest;
using kvtest::FakeDisplayTransfer;
using platform::camera::AuthorizationStatus;
using platform::camera::CameraAuthorization;
using platform::camera::CaptureDevice;
using platform::camera::CaptureDevicePtr;
using platform::ui::Application;
using platform::ui::DeviceOrientation;
using platform::graphics::Rect;
using platform::ui::PinchGestureRecognizer;
using UploadAnswer = FakeDisplayTransfer::UploadAnswer;
using json = nlohmann::json;

class CameraScreen : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        CameraAuthorization::setStatus(AuthorizationStatus::Authorized);
        scene = home.path() / "scene.jpg";
        ASSERT_TRUE(platform::foundation::writeFileAtomically(scene, pictureJPEG(1.0, 1280, 720)));
        useCamera(CaptureDevice::fileDevice(scene.string()));
    }
    void TearDown() override {
        camera.reset();
        FilesTest::TearDown();
        CaptureDevice::setDevicesForTesting(std::nullopt);
        CameraAuthorization::reset();
        Application::shared().setDeviceOrientation(DeviceOrientation::LandscapeLeft);
    }

    void useCamera(CaptureDevicePtr device) {
        CaptureDevice::setDevicesForTesting(device ? std::vector<CaptureDevicePtr>{device} : std::vector<CaptureDevicePtr>{});
    }

    // The camera screen as the launcher opens it, with the live picture showing.
    void openCamera(bool waitForPicture = true) {
        nav->naviToCameraView();
        advance(kTransitionDuration);
        camera = top<OVCameraViewController>();
        ASSERT_TRUE(camera);
        window->layoutPass();
        if (!waitForPicture) return;
        ASSERT_TRUE(waitFor([&] {
            auto layer = camera->cameraHelper()->previewLayer();
            return layer && layer->currentFrame() != nullptr;
        }));
    }

    // The camera screen as the window's own root, outside any navigation stack.
    void showCameraAsRoot() {
        camera = std::make_shared<OVCameraViewController>(env);
        window->setRootViewController(camera);
        window->layoutPass();
        ASSERT_TRUE(waitFor([&] {
            auto layer = camera->cameraHelper()->previewLayer();
            return layer && layer->currentFrame() != nullptr;
        }));
    }

    OVCameraControlView::Outlets& panel() { return camera->bottomContainerView()->outlets(); }

    // The live picture as a user sees it on the tablet: the 1280 × 720 scene fills the 1024 × 768 screen
    // undistorted (cut at the sides), so its sun, at 70 % across and 30 % down the scene, is at (785, 230);
    // the panel stands at the right edge with the shot button and "Close" whole.
    static constexpr Point kSunAt{0.7 * 1280 * 768 / 720 - (1280 * 768 / 720.0 - 1024) / 2, 0.3 * 768};
    void expectLivePicture(const platform::graphics::Image& live) {
        EXPECT_TRUE(kvtest::showsColour(live, kSunAt, platform::graphics::Color(1.0, 0.85, 0.35), 16));
        const auto panelFrame = kvtest::frameInWindow(*camera->bottomContainerView());
        EXPECT_TRUE(kvtest::liesInside(*camera->bottomContainerView(), window->bounds()));
        EXPECT_EQ(panelFrame.maxX(), 1024);
        for (const auto& button : {panel().cameraShotButton, panel().quitButton})
            EXPECT_TRUE(kvtest::liesInside(*button, panelFrame));
        EXPECT_TRUE(kvtest::showsWholeText(*panel().quitButton->titleLabel()));
    }

    // A shot, until the photo is shown over the live picture.
    void shoot() {
        tapButton(panel().cameraShotButton);
        ASSERT_TRUE(waitFor([&] { return !camera->previewImageView()->isHidden(); }));
        window->layoutPass();
    }

    bool finished() const {
        auto info = camera->sendCameraFileInfo();
        return info && info->fileState() == KVFileStateFinished;
    }

    // Runs the rocket's flight to its end.
    void fly() {
        platform::foundation::RunLoop::main().drain();
        advance(OVCameraViewController::kRocketFlightDuration + 0.1);
    }

    std::filesystem::path scene;
    std::shared_ptr<OVCameraViewController> camera;
};

}  // namespace

// Shot → crop → album → upload at once; the rocket flies as soon as it is fired and the display opens
// the photo, which arrived byte for byte as the album holds it.
TEST_F(CameraScreen, AShotLandsInTheAlbumAndOnTheDisplayAndTheRocketFlies) {
    openCamera();
    EXPECT_EQ(camera->originalOrientation(), 3);
    EXPECT_EQ(camera->previewRect(), camera->view()->bounds());
    EXPECT_FALSE(panel().cameraShotButton->isHidden());
    EXPECT_TRUE(panel().uploadButton->isHidden());
    EXPECT_TRUE(panel().annotationButton->isHidden());

    // A second press right after the first finds the button taking no touches: one photo.
    tapButton(panel().cameraShotButton);
    tapButton(panel().cameraShotButton);
    ASSERT_TRUE(waitFor([&] { return !camera->previewImageView()->isHidden(); }));
    EXPECT_EQ(camera->cameraHelper()->stillImageOutput()->capturedCount(), 1u);
    EXPECT_EQ(app->sendList().size(), 1u);
    EXPECT_TRUE(panel().cameraShotButton->isHidden());
    EXPECT_FALSE(panel().uploadButton->isHidden());
    EXPECT_FALSE(panel().cancelButton->isHidden());
    // The photo has the screen's aspect: 1280 × 720 cut to 1024 : 768.
    auto shown = camera->shownImage();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->height(), 720);
    EXPECT_EQ(shown->width(), 960);

    auto info = camera->sendCameraFileInfo();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isFromCamera());
    auto upload = transfer->waitForUploadEnd(info->transmitID());
    ASSERT_TRUE(upload);
    EXPECT_TRUE(upload->complete);
    EXPECT_EQ(upload->bytes, transfertest::readBytes(pictures() / info->fileName()));
    ASSERT_TRUE(waitFor([&] { return finished(); }));

    // The shot button takes touches again a second after the save.
    EXPECT_FALSE(panel().cameraShotButton->isUserInteractionEnabled());
    advance(OVCameraViewController::kReenableShotDelay);
    EXPECT_TRUE(panel().cameraShotButton->isUserInteractionEnabled());

    // Already sent: firing dims the photo and the rocket flies at once, without a label.
    size_t stops = 0;
    auto observer = app->center.addObserver(OVCameraUploadDidClickNotification, [&](const auto&) { ++stops; });
    tapButton(panel().uploadButton);
    EXPECT_EQ(stops, 1u);
    EXPECT_TRUE(camera->rocketIsFlying());
    EXPECT_FALSE(camera->uploadLabel()->superview());
    EXPECT_EQ(camera->rocketEndPoint(), (Point{512, -100}));
    fly();
    EXPECT_TRUE(camera->previewImageView()->isHidden());
    EXPECT_FALSE(camera->rocketIsFlying());
    EXPECT_TRUE(camera->isUploaded());
    EXPECT_FALSE(panel().annotationButton->isHidden());
    auto operations = transfer->waitForOperations(1);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].value("operationoption", 0), 1);
    EXPECT_EQ(info->fileState(), KVFileStateFinished);
}

// Fired while the upload is under way: the rocket waits with the progress, flies when the engine
// reports the upload done, and only then is the photo opened. The display does not answer the request,
// so the engine's reports are given here, from a thread of their own as the engine gives them.
TEST_F(CameraScreen, TheRocketWaitsForTheUploadAndShowsItsProgress) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = FakeDisplayTransfer::Answer::silent;
        return answer;
    });
    openCamera();
    Application::shared().setDeviceOrientation(DeviceOrientation::Portrait);
    shoot();
    auto info = camera->sendCameraFileInfo();
    ASSERT_TRUE(info);
    ASSERT_TRUE(waitFor([&] { return transfer->uploadRequests().size() == 1; }));
    auto fromEngine = [](std::function<void()> report) { std::thread(std::move(report)).join(); };

    // A swipe over the photo: five moves and more fire it.
    const Point centre = camera->view()->bounds().center();
    input->drag({centre.x, centre.y + 200}, {centre.x, centre.y - 200}, 8);
    ASSERT_TRUE(camera->rocketIsFlying());
    ASSERT_TRUE(camera->uploadLabel()->superview());
    // Held upright, the rocket is turned and flies to the left of the screen, the label right of it.
    EXPECT_EQ(camera->rocketImageView()->bounds().size, (platform::graphics::Size{91, 48}));
    EXPECT_EQ(camera->rocketEndPoint(), (Point{-100, 384}));
    EXPECT_EQ(camera->uploadLabel()->center(), (Point{562, 384}));
    EXPECT_TRUE(camera->rocketImageView()->isAnimating());
    const std::string tips = localized("kv_camera_upload_progress_tips");
    EXPECT_EQ(camera->uploadLabel()->text(), tips + "0%");
    EXPECT_EQ(transfer->uploadRequests().size(), 1u);  // waiting sends nothing more

    info->setTransmitProgress(0.456f);
    fromEngine([&] { camera->onTransmitProgressUpdated(info); });
    ASSERT_TRUE(waitFor([&] { return camera->uploadLabel()->text() == tips + "45%"; }));

    // Reports about another record change nothing here.
    auto other = std::make_shared<KVSendFileInfo>();
    other->setFileState(KVFileStateFinished);
    fromEngine([&] {
        camera->onTransmitSuccess(other);
        camera->onTransmitFail(other, "broken");
    });
    platform::foundation::RunLoop::main().drain();
    EXPECT_TRUE(camera->uploadLabel()->superview());
    EXPECT_EQ(noticeText(camera->view()), "");

    info->setFileState(KVFileStateFinished);
    fromEngine([&] { camera->onTransmitSuccess(info); });
    platform::foundation::RunLoop::main().drain();
    EXPECT_TRUE(transfer->operations().empty());
    fly();
    EXPECT_TRUE(camera->isUploaded());
    EXPECT_FALSE(camera->rocketIsFlying());
    EXPECT_TRUE(camera->previewImageView()->isHidden());
    EXPECT_EQ(transfer->waitForOperations(1).size(), 1u);
}

// A refused upload: nothing shows before the fire; the fire sends it again under the same transmit id,
// and a second refusal while waiting shows the turned notice and the upload button; the photo stays in
// the album and only the upload button fires again.
TEST_F(CameraScreen, ARefusedUploadIsSentAgainWithTheSameIdAndTheFailureIsShown) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = FakeDisplayTransfer::Answer::refuse;
        answer.failReason = 3;
        return answer;
    });
    openCamera();
    shoot();
    auto info = camera->sendCameraFileInfo();
    ASSERT_TRUE(info);
    ASSERT_TRUE(waitFor([&] { return info->fileState() == KVFileStateFailed; }));
    EXPECT_EQ(noticeText(camera->view()), "");
    EXPECT_TRUE(std::filesystem::exists(pictures() / info->fileName()));

    Application::shared().setDeviceOrientation(DeviceOrientation::LandscapeRight);
    tapButton(panel().uploadButton);
    ASSERT_TRUE(waitFor([&] { return transfer->uploadRequests().size() == 2; }));
    const auto requests = transfer->uploadRequests();
    EXPECT_EQ(requests[0].value("transmitID", ""), requests[1].value("transmitID", ""));
    ASSERT_TRUE(waitFor([&] { return noticeText(camera->view()) == localized("kv_camera_upload_fail"); }));
    auto notice = platform::ui::Notice::noticeOn(*camera->view());
    ASSERT_TRUE(notice);
    EXPECT_NEAR(notice->transform().b, 0, 1e-9);  // half a turn
    EXPECT_NEAR(notice->transform().a, -1, 1e-9);
    EXPECT_FALSE(panel().uploadButton->isHidden());
    EXPECT_FALSE(camera->rocketImageView()->superview());
    EXPECT_TRUE(camera->rocketIsFlying());
    advance(OVCameraViewController::kUploadErrorSeconds + 1);
    EXPECT_EQ(noticeText(camera->view()), "");

    // The swipe stays disabled; the upload button still fires.
    const Point centre = camera->view()->bounds().center();
    input->drag({centre.x - 200, centre.y}, {centre.x + 200, centre.y}, 8);
    EXPECT_EQ(transfer->uploadRequests().size(), 2u);
    tapButton(panel().uploadButton);
    ASSERT_TRUE(waitFor([&] { return transfer->uploadRequests().size() == 3; }));
    EXPECT_TRUE(std::filesystem::exists(pictures() / info->fileName()));
}

// "Rephotograph" stops an unfinished upload and returns to the live picture; leaving the screen gives up
// the engine's delegate slot only when the screen still holds it.
TEST_F(CameraScreen, RephotographStopsTheUploadAndLeavingGivesUpTheDelegateSlot) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = FakeDisplayTransfer::Answer::silent;
        return answer;
    });
    openCamera();
    shoot();
    auto info = camera->sendCameraFileInfo();
    ASSERT_TRUE(info);
    ASSERT_TRUE(waitFor([&] { return transfer->uploadRequests().size() == 1; }));
    EXPECT_EQ(app->engine->delegate().get(), static_cast<KVFileTransmitDelegate*>(camera.get()));
    tapButton(panel().cancelButton);
    EXPECT_TRUE(camera->previewImageView()->isHidden());
    EXPECT_FALSE(camera->sendCameraFileInfo());
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    EXPECT_TRUE(panel().annotationButton->isHidden());
    EXPECT_FALSE(panel().cameraShotButton->isHidden());

    // Another screen took the slot: leaving leaves it there.
    auto other = std::make_shared<transfertest::RecordingDelegate>();
    app->engine->setDelegate(other);
    tapButton(panel().quitButton);
    advance(kTransitionDuration);
    EXPECT_FALSE(top<OVCameraViewController>());
    EXPECT_EQ(app->engine->delegate(), other);
}

// "Rephotograph" pressed while the rocket flies stops the flight: a flight left to end would ask the display
// to open the discarded photo, and hide the next photo so that it could not be sent.
TEST_F(CameraScreen, RephotographDuringTheRocketsFlightStopsTheFlight) {
    openCamera();
    shoot();
    auto discarded = camera->sendCameraFileInfo();
    ASSERT_TRUE(discarded);
    ASSERT_TRUE(waitFor([&] { return finished(); }));
    advance(OVCameraViewController::kReenableShotDelay);
    tapButton(panel().uploadButton);  // already sent: the rocket flies at once
    platform::foundation::RunLoop::main().drain();
    advance(OVCameraViewController::kRocketFlightDuration / 2);
    tapButton(panel().cancelButton);
    EXPECT_FALSE(camera->rocketImageView()->superview());

    shoot();  // the next photo, shown while the cut flight would still have been under way
    auto kept = camera->sendCameraFileInfo();
    ASSERT_TRUE(kept);
    ASSERT_NE(kept, discarded);
    advance(OVCameraViewController::kRocketFlightDuration);
    EXPECT_FALSE(camera->previewImageView()->isHidden());
    EXPECT_FALSE(panel().uploadButton->isHidden());
    EXPECT_FALSE(panel().cancelButton->isHidden());
    EXPECT_FALSE(camera->isUploaded());

    // The photo on the screen is the one sent and opened; the discarded one is never opened.
    ASSERT_TRUE(waitFor([&] { return finished(); }));
    tapButton(panel().uploadButton);
    fly();
    EXPECT_TRUE(camera->isUploaded());
    EXPECT_TRUE(camera->previewImageView()->isHidden());
    const auto operations = transfer->waitForOperations(1);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].value("filename", ""), kept->fileName());
}

// Hostile: the camera is gone when the shot is taken, and the shot is asked twice quickly.
TEST_F(CameraScreen, WithoutAPictureTheAlbumRefusalIsShownAndTheButtonComesBack) {
    openCamera();
    // The picture file goes away: the file source ends, as an unplugged camera would.
    std::filesystem::remove(scene);
    camera->cameraHelper()->session()->stopRunning();
    camera->cameraHelper()->session()->startRunning();
    tapButton(panel().cameraShotButton);
    tapButton(panel().cameraShotButton);  // the button takes no touches until a second after the save
    ASSERT_TRUE(waitFor([&] { return !noticeText(camera->view()).empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(noticeText(camera->view()), "The image to be written is nil");
    EXPECT_TRUE(camera->previewImageView()->isHidden());
    EXPECT_FALSE(camera->sendCameraFileInfo());
    EXPECT_EQ(camera->cameraHelper()->stillImageOutput()->capturedCount(), 0u);
    advance(OVCameraViewController::kReenableShotDelay);
    EXPECT_TRUE(panel().cameraShotButton->isUserInteractionEnabled());
    advance(OVCameraViewController::kAlbumErrorSeconds);
    EXPECT_EQ(noticeText(camera->view()), "");
    EXPECT_TRUE(transfer->uploadRequests().empty());
}

TEST_F(CameraScreen, WithNoCameraAShotGivesNoPictureAndSaysSo) {
    useCamera(nullptr);
    openCamera(false);
    EXPECT_FALSE(camera->cameraHelper()->inputDevice());
    EXPECT_FALSE(camera->cameraHelper()->findVideoConnection());
    tapButton(panel().cameraShotButton);
    ASSERT_TRUE(waitFor([&] { return noticeText(camera->view()) == "The image to be written is nil"; }));
    EXPECT_TRUE(transfer->uploadRequests().empty());
}

TEST_F(CameraScreen, WithoutPermissionTheDialogClosesTheScreen) {
    CameraAuthorization::setStatus(AuthorizationStatus::Denied);
    openCamera(false);
    ASSERT_TRUE(waitFor([&] { return camera->alertView() && camera->alertView()->isVisible(); }));
    EXPECT_EQ(camera->alertView()->message(), localized("kv_camera_access_denied"));
    input->tap(centerOf(*camera->alertView()->buttons()[0]));
    advance(kTransitionDuration);
    EXPECT_FALSE(top<OVCameraViewController>());
}

// A tap on the live picture focuses there (with the indicator); one on the panel does not. Pinches zoom
// the preview step by step, and the buttons turn with the device while the interface stays. On a phone,
// a 1920 × 1080 camera picture fills the 568 × 320 preview (cut above and below), and a tap becomes the
// camera's point of interest by the fill: its centre is (0.5, 0.5), its top-left corner about
// (0.3415, 1.0).
TEST_F(CameraScreen, TapFocusesPinchZoomsAndTheButtonsTurnWithTheDevice) {
    auto& app = Application::shared();
    app.setDeviceKind(platform::ui::DeviceKind::Phone);
    app.setScreen({568, 320}, 2.0);
    window->setFrame(app.screenBounds());
    window->layoutPass();
    const auto wide = home.path() / "wide.jpg";
    ASSERT_TRUE(platform::foundation::writeFileAtomically(wide, pictureJPEG(1.0, 1920, 1080)));
    useCamera(CaptureDevice::fileDevice(wide.string()));
    openCamera();
    ASSERT_EQ(camera->cameraHelper()->previewLayer()->bounds().size, (platform::graphics::Size{568, 320}));
    auto device = camera->cameraHelper()->inputDevice()->device();
    auto focusedAt = [&] {
        camera->cameraHelper()->sessionQueue()->sync([] {});
        return device->focusPointOfInterest();
    };

    const std::pair<Point, Point> taps[] = {{{0, 0}, {0.3415, 1.0}}, {{284, 160}, {0.5, 0.5}}};
    for (const auto& [tap, expected] : taps) {
        input->tap(tap);
        const Point focus = focusedAt();
        EXPECT_NEAR(focus.x, expected.x, 1e-4) << tap.x << ", " << tap.y;
        EXPECT_NEAR(focus.y, expected.y, 1e-4) << tap.x << ", " << tap.y;
        EXPECT_EQ(device->exposurePointOfInterest(), focus);
        EXPECT_EQ(camera->focusImageView()->center(), tap);
    }
    EXPECT_EQ(device->focusMode(), platform::camera::CaptureFocusMode::AutoFocus);
    EXPECT_TRUE(device->isSubjectAreaChangeMonitoringEnabled());
    advance(0.4);
    EXPECT_DOUBLE_EQ(camera->focusImageView()->presentationAlpha(), 1.0);
    advance(1.2);
    EXPECT_DOUBLE_EQ(camera->focusImageView()->presentationAlpha(), 0.0);

    // A tap on the panel does not move the point.
    const auto panelRect = camera->bottomContainerView()->frame();
    input->tap({panelRect.midX(), panelRect.origin.y + 10});
    EXPECT_EQ(focusedAt(), (Point{0.5, 0.5}));

    // Pinches of 2.0 and then 1.25 leave the zoom at 2.5, the preview scaled with it; a third of 2.0
    // stops at 3.0.
    struct Pinch {
        double from, to;  // the fingers' distance
        double zoom;
    };
    for (const Pinch& p : {Pinch{100, 200, 2.0}, Pinch{160, 200, 2.5}, Pinch{100, 200, 3.0}}) {
        // Two fingers apart on either side of (234, 160).
        input->dragFingers({{{234 - p.from / 2, 160}, {234 - p.to / 2, 160}},
                            {{234 + p.from / 2, 160}, {234 + p.to / 2, 160}}});
        advance(0.1);
        EXPECT_NEAR(camera->cameraHelper()->scaleNum(), p.zoom, 1e-6) << p.from << " to " << p.to;
        EXPECT_NEAR(camera->cameraHelper()->preScaleNum(), p.zoom, 1e-6);
        EXPECT_NEAR(camera->cameraHelper()->previewLayer()->transform().a, p.zoom, 1e-6);
    }

    app.setDeviceOrientation(DeviceOrientation::Portrait);
    advance(OVCameraViewController::kButtonTurnDuration);
    EXPECT_NEAR(panel().quitButton->transform().b, -1, 1e-9);  // -90°
    EXPECT_NEAR(panel().cameraShotButton->transform().b, 0, 1e-9);
    EXPECT_EQ(camera->view()->bounds().size.width, 568);
}

// Inside the navigation stack the screen hides the stack's bar and leaves the status bar to the stack.
// Shown on its own it notes whether the status bar was hidden and, if it was not, slides it away; the
// bar stays away when the screen goes, and a screen shown again over a hidden bar notes that and leaves
// the bar as it is.
TEST_F(CameraScreen, HidesTheNavigationBarInsideAStackAndSlidesTheStatusBarAwayOnItsOwn) {
    auto& app = Application::shared();
    using platform::ui::StatusBarAnimation;
    nav->setNavigationBarHidden(false);
    openCamera();
    EXPECT_TRUE(nav->isNavigationBarHidden());
    EXPECT_NE(app.statusBarAnimation(), StatusBarAnimation::Slide);
    EXPECT_FALSE(camera->isStatusBarHiddenBeforeShowCamera());
    tapButton(panel().quitButton);
    advance(kTransitionDuration);

    app.setStatusBarHidden(false);
    showCameraAsRoot();
    EXPECT_FALSE(camera->navigationController());
    EXPECT_TRUE(app.isStatusBarHidden());
    EXPECT_EQ(app.statusBarAnimation(), StatusBarAnimation::Slide);
    EXPECT_FALSE(camera->isStatusBarHiddenBeforeShowCamera());
    const auto live = window->render(2);
    ASSERT_TRUE(live.writePNG(kvtest::renderPath("camera-root")));
    expectLivePicture(live);

    window->setRootViewController(nullptr);
    EXPECT_TRUE(app.isStatusBarHidden());
    app.setStatusBarHidden(true, StatusBarAnimation::Fade);  // whoever hid it last, not this screen
    window->setRootViewController(camera);
    EXPECT_TRUE(camera->isStatusBarHiddenBeforeShowCamera());
    EXPECT_TRUE(app.isStatusBarHidden());
    EXPECT_EQ(app.statusBarAnimation(), StatusBarAnimation::Fade);
}

// The live picture keeps the interface's orientation when the device turns (the hook that would follow
// the device is called by nothing); called, the hook gives the preview the device's orientation, and
// keeps the one it has for a device lying flat or of no known orientation.
TEST_F(CameraScreen, TheOrientationHookTurnsTheLivePictureToTheDevice) {
    using platform::camera::CaptureVideoOrientation;
    auto unconfigured = std::make_shared<OVCameraViewController>(env);
    unconfigured->view();
    unconfigured->orientationDidChange({});  // before the first appearance there is no preview to turn

    openCamera();
    const auto& preview = camera->cameraHelper()->previewLayer();
    ASSERT_EQ(preview->videoOrientation(), CaptureVideoOrientation::LandscapeRight);
    Application::shared().setDeviceOrientation(DeviceOrientation::Portrait);
    advance(OVCameraViewController::kButtonTurnDuration);
    EXPECT_EQ(preview->videoOrientation(), CaptureVideoOrientation::LandscapeRight);

    const std::pair<DeviceOrientation, CaptureVideoOrientation> turns[] = {
        {DeviceOrientation::Portrait, CaptureVideoOrientation::Portrait},
        {DeviceOrientation::FaceUp, CaptureVideoOrientation::Portrait},
        {DeviceOrientation::PortraitUpsideDown, CaptureVideoOrientation::PortraitUpsideDown},
        {DeviceOrientation::FaceDown, CaptureVideoOrientation::PortraitUpsideDown},
        {DeviceOrientation::LandscapeLeft, CaptureVideoOrientation::LandscapeRight},
        {DeviceOrientation::Unknown, CaptureVideoOrientation::LandscapeRight},
        {DeviceOrientation::LandscapeRight, CaptureVideoOrientation::LandscapeLeft},
    };
    for (const auto& [device, shown] : turns) {
        Application::shared().setDeviceOrientation(device);
        camera->orientationDidChange(
            {platform::ui::kDeviceOrientationDidChangeNotification, nullptr, nullptr});
        EXPECT_EQ(preview->videoOrientation(), shown) << static_cast<int>(device);
    }
    EXPECT_EQ(camera->cameraHelper()->videoOrientation(), 3);  // the photos keep the interface's
}

// The screen as a user sees it: the live picture with the panel and the focus mark, then a photo being
// sent (the rocket waiting over the dimmed photo with its progress).
TEST_F(CameraScreen, LooksRight) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = FakeDisplayTransfer::Answer::silent;
        return answer;
    });
    openCamera();
    input->tap({400, 300});
    advance(0.4);
    window->layoutPass();
    const auto live = window->render(2);
    ASSERT_TRUE(live.writePNG(kvtest::renderPath("camera")));

    expectLivePicture(live);
    // The focus mark shows where the tap was.
    EXPECT_TRUE(kvtest::showsColour(live, {400, 300}, KVArtwork::accent(), 48)) << "the focus mark's cross";
    const auto panelFrame = kvtest::frameInWindow(*camera->bottomContainerView());

    advance(2);
    shoot();
    advance(1);
    tapButton(panel().uploadButton);
    auto info = camera->sendCameraFileInfo();
    ASSERT_TRUE(info);
    info->setTransmitProgress(0.37f);
    camera->onTransmitProgressUpdated(info);
    platform::foundation::RunLoop::main().drain();
    window->layoutPass();
    const auto sending = window->render(2);
    ASSERT_TRUE(sending.writePNG(kvtest::renderPath("camera-send")));

    // The photo (the same scene) is dimmed behind the rocket, which waits above its progress line; only
    // "rephotograph" is left on the panel.
    const auto litSun = kvtest::colourAt(live, kSunAt);
    const auto dimSun = kvtest::colourAt(sending, kSunAt);
    EXPECT_LT(dimSun[0] + dimSun[1] + dimSun[2], (litSun[0] + litSun[1] + litSun[2]) / 2);
    const auto& label = camera->uploadLabel();
    EXPECT_NE(label->text().find("37%"), std::string::npos) << label->text();
    EXPECT_TRUE(kvtest::showsWholeText(*label));
    EXPECT_TRUE(kvtest::liesInside(*label, window->bounds()));
    EXPECT_GT(kvtest::coloursIn(sending, kvtest::frameInWindow(*label)), 4u) << "the progress is drawn";
    EXPECT_TRUE(kvtest::liesInside(*camera->rocketImageView(), window->bounds()));
    EXPECT_LT(kvtest::frameInWindow(*camera->rocketImageView()).maxY(), kvtest::frameInWindow(*label).maxY());
    EXPECT_TRUE(panel().uploadButton->isHidden());
    EXPECT_TRUE(kvtest::liesInside(*panel().cancelButton, panelFrame));
    EXPECT_TRUE(kvtest::showsWholeText(*panel().cancelButton->titleLabel()));
}

// The grid: four white lines a point thick on the preview, over the square as wide as the screen at the
// preview's bottom (on the 1024 × 768 tablet it reaches above the top, so the lines across are at
// 85.3 and 426.7); taken away again, the live picture is left as it was.
TEST_F(CameraScreen, TheGridLinesLieOverTheLivePictureAndGoAway) {
    openCamera();
    auto helper = camera->cameraHelper();
    const auto& preview = helper->preview();
    auto lines = [&] {
        std::vector<Rect> frames;
        for (const auto& view : preview->subviews())
            if (view->frame().width() == 1 || view->frame().height() == 1) frames.push_back(view->frame());
        return frames;
    };
    const auto before = preview->subviews();
    EXPECT_TRUE(lines().empty());

    helper->switchGrid(true);
    const auto shown = lines();
    ASSERT_EQ(shown.size(), 4u);
    const std::array<Rect, 4> expected = {Rect{0, -256 + 1024 / 3.0, 1024, 1},
                                          Rect{0, -256 + 2048 / 3.0, 1024, 1},
                                          Rect{1024 / 3.0, -256, 1, 1024}, Rect{2048 / 3.0, -256, 1, 1024}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(shown[i].minX(), expected[i].minX(), 1e-9) << i;
        EXPECT_NEAR(shown[i].minY(), expected[i].minY(), 1e-9) << i;
        EXPECT_EQ(shown[i].size, expected[i].size) << i;
    }
    window->layoutPass();
    const auto gridded = window->render(2);
    ASSERT_TRUE(gridded.writePNG(kvtest::renderPath("camera-grid")));
    const auto white = platform::graphics::Color::white();
    for (const Rect& line : expected) {
        const Point middle{std::clamp(line.midX(), 0.0, 1023.0), std::clamp(line.midY(), 0.0, 767.0)};
        EXPECT_TRUE(kvtest::showsColour(gridded, middle, white, 8)) << line.toString();
    }
    // A tap on a line still focuses: the lines take no touches.
    input->tap({500, expected[0].midY()});
    camera->cameraHelper()->sessionQueue()->sync([] {});
    EXPECT_NE(helper->inputDevice()->device()->focusPointOfInterest(), (Point{0.5, 0.5}));

    helper->switchGrid(false);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(preview->subviews(), before);
    window->layoutPass();
    EXPECT_FALSE(kvtest::showsColour(window->render(2), {500, expected[0].midY()}, white, 8));
}

// The flash: a camera without one (every picture file, most V4L2 cameras) or no camera at all gives an
// alert with fixed texts, not localised; one with a flash goes off → on → auto → off with the button's
// picture; one that another client is configuring keeps its mode and that client's lock.
TEST_F(CameraScreen, TheFlashCyclesOnACameraThatHasOneAndAlertsOnOneThatHasNot) {
    openCamera();
    auto helper = camera->cameraHelper();
    EXPECT_FALSE(helper->checkIfCameraAccessible());
    auto alertShown = [&]() -> std::shared_ptr<platform::ui::AlertView> {
        for (const auto& view : window->subviews()) {
            auto alert = std::dynamic_pointer_cast<platform::ui::AlertView>(view);
            if (alert && alert->isVisible()) return alert;
        }
        return nullptr;
    };
    auto button = std::make_shared<platform::ui::Button>();

    for (bool anyCamera : {true, false}) {
        SCOPED_TRACE(anyCamera ? "a camera without a flash" : "no camera");
        if (!anyCamera) useCamera(nullptr);
        helper->switchFlashMode(button);
        auto alert = alertShown();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "提示信息");
        EXPECT_EQ(alert->message(), "您的设备没有闪光灯功能");
        ASSERT_EQ(alert->numberOfButtons(), 1);
        EXPECT_EQ(alert->buttonTitle(alert->cancelButtonIndex()), "噢T_T");
        EXPECT_FALSE(button->image());
        window->layoutPass();
        const auto shown = window->render(2);
        ASSERT_TRUE(shown.writePNG(kvtest::renderPath(anyCamera ? "camera-no-flash" : "camera-none-flash")));
        EXPECT_TRUE(kvtest::showsAlertWhole(shown, *alert));
        alert->tapButton(0);
        advance(1);
        EXPECT_FALSE(alertShown());
    }

    auto flash = CaptureDevice::fileDevice(scene.string());
    flash->setHasFlash(true);
    useCamera(flash);
    using platform::camera::CaptureFlashMode;
    const std::pair<CaptureFlashMode, const char*> cycle[] = {{CaptureFlashMode::On, "flashing_on.png"},
                                                              {CaptureFlashMode::Auto, "flashing_auto.png"},
                                                              {CaptureFlashMode::Off, "flashing_off.png"},
                                                              {CaptureFlashMode::On, "flashing_on.png"}};
    for (const auto& [mode, picture] : cycle) {
        helper->switchFlashMode(button);
        EXPECT_EQ(flash->flashMode(), mode) << picture;
        ASSERT_TRUE(button->image());
        EXPECT_EQ(button->image(), platform::graphics::Image::named(picture));
        EXPECT_FALSE(flash->isLockedForConfiguration());
    }
    helper->switchFlashMode(nullptr);  // without a button: the mode alone
    EXPECT_EQ(flash->flashMode(), CaptureFlashMode::Auto);
    EXPECT_FALSE(alertShown());

    ASSERT_TRUE(flash->lockForConfiguration());  // another client
    helper->switchFlashMode(button);
    EXPECT_EQ(flash->flashMode(), CaptureFlashMode::Auto);
    EXPECT_EQ(button->image(), platform::graphics::Image::named("flashing_on.png"));
    EXPECT_TRUE(flash->isLockedForConfiguration());
    flash->unlockForConfiguration();
}
