/*
 * Tests a capture session end to end with a camera that shows pictures the test hands it. Frames
 * reach outputs and observers only while the session runs and only when camera use is authorised.
 * A session takes one video input and each output once. The metadata output reports QR codes on
 * its delegate queue, the preview shows the latest frame, and a fifty-megapixel JPEG is read while
 * frames stay bounded. SetUp sets authorisation and TearDown resets it, along with any test device
 * list, so no test leaves state for the next.
 */
#include <gtest/gtest.h>

#include "CameraTestSupport.h"
#include "platform/camera/CameraAuthorization.h"
#include "platform/camera/CaptureMetadataOutput.h"
#include "platform/camera/CaptureSession.h"
#include "platform/camera/CaptureVideoPreviewView.h"
#include "platform/camera/PictureFrameSource.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Window.h"

using namespace cameratest;
using namespace platform::camera;
using platform::foundation::RunLoop;
using platform::foundation::SerialQueue;

namespace {

// A session on a camera that shows what the test hands it.
struct TestCamera {
    // The device's factory hands out this same source on every call, so whatever the test shows
    // through pictures is what the session reads.
    std::shared_ptr<PictureFrameSource> pictures = std::make_shared<PictureFrameSource>();
    CaptureDevicePtr device = std::make_shared<CaptureDevice>("test", "Test camera", CaptureDevicePosition::Back,
                                                              [source = pictures] { return source; });
    CaptureSessionPtr session = CaptureSession::create();
    std::shared_ptr<CaptureMetadataOutput> output = CaptureMetadataOutput::create();
    std::shared_ptr<SerialQueue> queue = SerialQueue::create("testQRCode.metadata");
    std::shared_ptr<MetadataRecorder> recorder = std::make_shared<MetadataRecorder>(queue);

    // Wiring order: input, output, then the delegate on the serial queue and the QR type. The
    // recorder holds the same queue, so it can tell whether reports arrive on it.
    TestCamera() {
        session->addInput(CaptureDeviceInput::create(device));
        session->addOutput(output);
        output->setMetadataObjectsDelegate(recorder, queue);
        output->setMetadataObjectTypes({kMetadataObjectTypeQRCode});
    }
};

class CaptureSessionTest : public ::testing::Test {
protected:
    void SetUp() override { CameraAuthorization::setStatus(AuthorizationStatus::Authorized); }
    // setDevicesForTesting(nullopt) undoes the device list that the fifty-megapixel test installs.
    void TearDown() override {
        CameraAuthorization::reset();
        CaptureDevice::setDevicesForTesting(std::nullopt);
    }
};

}  // namespace

TEST_F(CaptureSessionTest, HandsFramesToOutputsAndObserversOnlyWhileRunning) {
    TestCamera camera;
    std::atomic<int> observed{0};
    camera.session->addFrameObserver([&](const CameraFramePtr&) { ++observed; });
    // Showing a picture before startRunning delivers nothing; deliveredCount stays at zero until
    // the session starts.
    camera.pictures->show(codePicture("uONE\niwKgBCg=="));
    EXPECT_EQ(camera.pictures->deliveredCount(), 0u);  // not running yet

    camera.session->startRunning();
    EXPECT_TRUE(camera.session->isRunning());
    // Started, the camera shows what is in front of it.
    ASSERT_TRUE(camera.recorder->waitForReports(1));
    EXPECT_EQ(camera.recorder->reports()[0][0].stringValue, "uONE\niwKgBCg==");
    // Reports must come on the serial queue given to setMetadataObjectsDelegate.
    EXPECT_FALSE(camera.recorder->calledOffQueue());

    camera.session->stopRunning();
    // This is sampled after stopRunning, so a picture shown afterwards must not raise the count.
    const int seen = observed.load();
    EXPECT_GE(seen, 1);
    camera.pictures->show(codePicture("uTWO\niwKgBCg=="));
    camera.pictures->stop();  // waits for the show above to be turned away
    EXPECT_EQ(observed.load(), seen);
}

TEST_F(CaptureSessionTest, TakesOneVideoInputAndEachOutputOnce) {
    TestCamera camera;
    auto another = CaptureDeviceInput::create(camera.device);
    // With an input already attached, a second input on the same device is refused. Adding the
    // same output again, or a null output, is refused too, and no input is made for a null device.
    EXPECT_FALSE(camera.session->canAddInput(another));
    EXPECT_FALSE(camera.session->canAddOutput(camera.output));
    EXPECT_FALSE(camera.session->canAddOutput(nullptr));
    EXPECT_EQ(CaptureDeviceInput::create(nullptr), nullptr);
    // Removing the current input frees its place, so the second input can then be added.
    camera.session->removeInput(camera.session->inputs().front());
    EXPECT_TRUE(camera.session->canAddInput(another));
}

TEST_F(CaptureSessionTest, GivesNoPicturesWhenTheCameraMayNotBeUsed) {
    // Every status except Authorized must keep the source from starting. Each pass builds a fresh
    // camera after setting the status.
    for (auto status : {AuthorizationStatus::Denied, AuthorizationStatus::Restricted, AuthorizationStatus::NotDetermined}) {
        CameraAuthorization::setStatus(status);
        TestCamera camera;
        camera.pictures->show(codePicture("uNO\niwKgBCg=="));
        camera.session->startRunning();
        camera.pictures->stop();
        EXPECT_FALSE(camera.pictures->isRunning());
        EXPECT_EQ(camera.pictures->deliveredCount(), 0u);
    }
}

TEST_F(CaptureSessionTest, MetadataOutputReportsOnlyFramesWithCodesAndOnlyTheTypesAskedFor) {
    TestCamera camera;
    camera.session->startRunning();
    camera.pictures->show(platform::graphics::makeImage(whitePicture(320, 240)));
    // The main run loop is pumped until the blank picture has been read once. That frame has no
    // code and must give no report, so the first report below belongs to the two-code picture.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return camera.output->readFrameCount() >= 1; }, 30s));

    // Two codes in view: one report holding both.
    auto left = codePicture("uLEFT\niwKgBCg==", 5);
    auto right = codePicture("uRIGHT\niwKgBCg==", 5);
    // The two codes go into one 800 × 300 frame with their left edges 410 pixels apart.
    Image both = withCodeAt(whitePicture(800, 300), *left, 10, 10);
    both = withCodeAt(std::move(both), *right, 420, 10);
    camera.pictures->show(platform::graphics::makeImage(both));
    ASSERT_TRUE(camera.recorder->waitForReports(1));
    EXPECT_EQ(camera.recorder->reports()[0].size(), 2u);

    // Looking for no type, it reads nothing.
    camera.output->setMetadataObjectTypes({"org.gs1.EAN-13"});
    // An unsupported type is dropped, leaving the list empty instead of keeping the earlier QR
    // type.
    EXPECT_TRUE(camera.output->metadataObjectTypes().empty());
    const uint64_t read = camera.output->readFrameCount();
    camera.pictures->show(codePicture("uAGAIN\niwKgBCg=="));
    camera.pictures->stop();
    // With no types to look for, frames are not even read, so readFrameCount stays where it was.
    EXPECT_EQ(camera.output->readFrameCount(), read);
}

TEST_F(CaptureSessionTest, PreviewShowsTheLatestFrameOnTheMainThread) {
    TestCamera camera;
    auto window = std::make_shared<platform::ui::Window>(platform::graphics::Rect{0, 0, 200, 100});
    auto preview = std::make_shared<CaptureVideoPreviewView>(platform::graphics::Rect{0, 0, 200, 100});
    window->addSubview(preview);
    preview->setSession(camera.session);
    EXPECT_EQ(preview->contentImage(), nullptr);

    Image red(40, 20);
    // Byte 0 (red) and byte 3 (alpha) of every pixel are set to 255, so each pixel should read
    // 255, 0, 0, 255 as checked below.
    for (size_t i = 0; i < red.stride() * 20; i += 4) red.data()[i] = red.data()[i + 3] = 255;
    camera.session->startRunning();
    camera.pictures->show(platform::graphics::makeImage(red));
    // currentFrame is set on the main thread, so the main run loop has to be pumped for it to
    // appear.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return preview->currentFrame() != nullptr; }, 30s));
    // At scale 1.0, pixel coordinates match the 200 × 100 view.
    const Image shown = window->render(1.0);
    // Aspect fill: the 2:1 picture covers the 2:1 view.
    EXPECT_EQ(shown.pixel(5, 5), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    // Points 5 pixels in from opposite corners are both red, so the picture reaches every edge of
    // the view with no bars.
    EXPECT_EQ(shown.pixel(195, 95), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    camera.session->stopRunning();
}

TEST_F(CaptureSessionTest, ReadsACodeInAFiftyMegapixelPictureWithinBounds) {
    TempFolder folder;
    // 8660 × 5773 is about 50.0 million pixels. Scaled to 1920 wide, each 28-pixel module becomes
    // about 28 × 1920 / 8660 ≈ 6.2 pixels, which is still readable.
    auto code = kvtest::qrCodeImage("uHUGE\niwKgBCg==", 28);
    ASSERT_TRUE(code);
    const auto path = folder.file("huge.jpg");
    ASSERT_TRUE(writeGreyJPEG(path, 8660, 5773, *code, 5000, 3000));

    // The session's default device becomes a file device that reads this JPEG.
    CaptureDevice::setDevicesForTesting(std::vector<CaptureDevicePtr>{CaptureDevice::fileDevice(path)});
    auto session = CaptureSession::create();
    session->addInput(CaptureDeviceInput::create(CaptureDevice::defaultDevice()));
    auto output = CaptureMetadataOutput::create();
    auto queue = SerialQueue::create("testQRCode.metadata");
    auto recorder = std::make_shared<MetadataRecorder>(queue);
    output->setMetadataObjectsDelegate(recorder, queue);
    output->setMetadataObjectTypes({kMetadataObjectTypeQRCode});
    session->addOutput(output);
    FrameCounter frames;
    session->addFrameObserver(frames.handler());

    session->startRunning();
    // The timeout is longer here to allow for decoding the large file.
    ASSERT_TRUE(recorder->waitForReports(1, 60s));
    session->stopRunning();
    EXPECT_EQ(recorder->reports()[0][0].stringValue, "uHUGE\niwKgBCg==");
    // Frames leave the source at the frame bound, not at fifty megapixels.
    EXPECT_EQ(frames.last()->image->width(), 1920);
    // The height keeps the aspect ratio: 5773 × 1920 / 8660 ≈ 1280.
    EXPECT_EQ(frames.last()->image->height(), 1280);
}
