/*
 * Tests still capture and its JPEG orientation tagging. The Exif helpers write and read the
 * orientation without breaking the JPEG. A captured picture is stored turned, with its Exif
 * orientation bringing it back upright. Zoom crops the centre back to full size within the
 * device's limit, and captures without pictures finish with no buffer instead of hanging. The
 * StillCapture fixture wires a test camera, its input and a still output into a session, and
 * CaptureResult waits for each completion. The last tests check that device configuration needs
 * the lock and when a device reports a flash.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "CameraTestSupport.h"
#include "platform/camera/CameraAuthorization.h"
#include "platform/camera/CaptureSession.h"
#include "platform/camera/CaptureStillImageOutput.h"
#include "platform/camera/JpegExif.h"
#include "platform/camera/PictureFrameSource.h"
#include "platform/foundation/Files.h"

using namespace platform::camera;
using namespace std::chrono_literals;
using platform::graphics::Image;
using platform::graphics::ImageOrientation;
using platform::graphics::makeImage;

namespace {

// A picture of four coloured quarters: red top left, green top right, blue bottom left, white bottom right,
// so that a turn or a zoom shows in its corners.
Image quarters(int width, int height) {
    // Channels are stored in the order red, green, blue, alpha. Because width / 2 rounds down, odd
    // sizes give the extra column or row to the right and bottom halves: with width 5, columns 2
    // to 4 count as right.
    Image picture(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture.data() + static_cast<size_t>(y) * picture.stride() + static_cast<size_t>(x) * 4;
            const bool right = x >= width / 2, bottom = y >= height / 2;
            p[0] = (!bottom && !right) || (bottom && right) ? 255 : 0;
            p[1] = (!bottom && right) || (bottom && right) ? 255 : 0;
            p[2] = (bottom && !right) || (bottom && right) ? 255 : 0;
            p[3] = 255;
        }
    }
    return picture;
}

// The corner colour of a decoded pixel, roughly: which of the four quarters it came from.
std::string quarterAt(const Image& image, int x, int y) {
    const auto p = image.pixel(x, y);
    // The threshold of 128 lets slightly changed JPEG colours still map to a quarter. White is
    // tested first because a white pixel would match red too.
    const bool r = p[0] > 128, g = p[1] > 128, b = p[2] > 128;
    if (r && g && b) return "white";
    if (r) return "red";
    if (g) return "green";
    if (b) return "blue";
    return "black";
}

// What a capture hands back, waited for without sleeping.
struct CaptureResult {
    std::mutex mutex;
    std::condition_variable done;
    bool called = false;
    CaptureSampleBufferPtr buffer;
    std::optional<std::string> error;
    // The completion may run on any thread. The lock and the notify let wait return as soon as it
    // runs, and called tells a real call apart from a spurious wakeup.
    CaptureStillImageOutput::Completion completion() {
        return [this](CaptureSampleBufferPtr b, std::optional<std::string> e) {
            std::lock_guard lock(mutex);
            buffer = std::move(b);
            error = std::move(e);
            called = true;
            done.notify_all();
        };
    }
    // Returns false if the completion never ran within the timeout, ten seconds by default.
    bool wait(std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, timeout, [this] { return called; });
    }
};

// A session on a test camera whose pictures the test supplies.
class StillCapture : public ::testing::Test {
protected:
    void SetUp() override {
        CameraAuthorization::setStatus(AuthorizationStatus::Authorized);
        // The factory captures this and hands out the fixture's source.
        device = std::make_shared<CaptureDevice>("test:camera", "Test camera", CaptureDevicePosition::Back,
                                                 [this] { return source; });
        input = CaptureDeviceInput::create(device);
        session->addInput(input);
        session->addOutput(output);
    }
    void TearDown() override {
        // The session is stopped before the fixture's source and output are destroyed.
        session->stopRunning();
        CameraAuthorization::reset();
    }

    std::shared_ptr<PictureFrameSource> source = std::make_shared<PictureFrameSource>();
    CaptureDevicePtr device;
    std::shared_ptr<CaptureDeviceInput> input;
    CaptureSessionPtr session = CaptureSession::create();
    std::shared_ptr<CaptureStillImageOutput> output =
        CaptureStillImageOutput::create(CaptureStillImageOutput::Options{10, 0.92});
};

}  // namespace

TEST(JpegExif, TheOrientationIsWrittenAndReadBackAndTheBytesStayAJpeg) {
    // This JPEG is encoded without any Exif, so its orientation reads as absent.
    const auto jpeg = quarters(64, 48).encodeJPEG(0.9);
    ASSERT_FALSE(jpeg.empty());
    EXPECT_FALSE(exifOrientationOfJpeg(jpeg));
    // In Exif, 1 is no turn, 3 a half turn, and 6 and 8 the two quarter turns. Each tagged copy
    // must still decode at the same width.
    for (int orientation : {1, 3, 6, 8}) {
        const auto tagged = jpegWithExifOrientation(jpeg, orientation);
        EXPECT_EQ(exifOrientationOfJpeg(tagged), orientation);
        auto decoded = Image::decodeJPEG(tagged.data(), tagged.size());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width(), 64);
    }
    // Not a JPEG, or no such orientation: unchanged.
    EXPECT_EQ(jpegWithExifOrientation(jpeg, 9), jpeg);
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(jpegWithExifOrientation(text, 1), text);
    // A cut segment is read as no orientation, never past the end.
    auto cut = jpegWithExifOrientation(jpeg, 6);
    // Twenty bytes keep the start of the file but cut the inserted segment short, so the reader
    // has to stop at the end of the data.
    cut.resize(20);
    EXPECT_FALSE(exifOrientationOfJpeg(cut));
    EXPECT_EQ(imageOrientationFromExif(6), ImageOrientation::Right);
    EXPECT_EQ(imageOrientationFromExif(8), ImageOrientation::Left);
    EXPECT_EQ(exifFromImageOrientation(ImageOrientation::Down), 3);
}

TEST_F(StillCapture, APictureIsTheSensorsLayoutWithTheWayUpAsItsOrientation) {
    source->show(makeImage(quarters(320, 240)));
    session->startRunning();
    auto connections = output->connections();
    ASSERT_EQ(connections.size(), 1u);
    auto connection = connections.front();
    // cleanAperture is known only once a frame has arrived, so the main run loop is pumped until
    // it is set. It then matches the 320-wide picture.
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return input->cleanAperture().has_value(); }, 10s));
    EXPECT_EQ(input->cleanAperture()->width, 320);

    // For each orientation: the Exif value expected, the stored width, and the quarter expected in
    // the stored bitmap's top left.
    struct Case {
        CaptureVideoOrientation orientation;
        int exif;
        int width;
        const char* topLeft;  // of the stored bitmap
    };
    // The stored bitmap is turned against the shown picture, and its Exif value turns it back. For
    // Portrait it is 240 wide with green, the picture's top-right quarter, at its top left, and
    // Exif 6 turns it a quarter clockwise so red is on top again. LandscapeLeft stores a half
    // turn, with white at the top left.
    for (const Case& c : {Case{CaptureVideoOrientation::LandscapeRight, 1, 320, "red"},
                          Case{CaptureVideoOrientation::LandscapeLeft, 3, 320, "white"},
                          Case{CaptureVideoOrientation::Portrait, 6, 240, "green"},
                          Case{CaptureVideoOrientation::PortraitUpsideDown, 8, 240, "blue"}}) {
        connection->setVideoOrientation(c.orientation);
        CaptureResult result;
        output->captureStillImageAsynchronously(connection, result.completion());
        ASSERT_TRUE(result.wait());
        ASSERT_TRUE(result.buffer) << result.error.value_or("");
        // The orientation is checked twice: inside the JPEG bytes and in the buffer's Exif
        // attachment, where 0 is returned when the key is missing.
        const auto jpeg = CaptureStillImageOutput::jpegStillImageDataRepresentation(*result.buffer);
        EXPECT_EQ(exifOrientationOfJpeg(jpeg), c.exif);
        EXPECT_EQ(result.buffer->exifAttachment.value("Orientation", 0), c.exif);
        auto stored = Image::decodeJPEG(jpeg.data(), jpeg.size());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->width(), c.width);
        EXPECT_EQ(quarterAt(*stored, 8, 8), c.topLeft) << static_cast<int>(c.orientation);
        // Shown by its orientation, it is the picture as the camera saw it.
        stored->setOrientation(imageOrientationFromExif(c.exif));
        // upright() applies the orientation set just above, so every case must end with red at the
        // top left and white at the bottom right.
        const Image shown = stored->upright();
        EXPECT_EQ(quarterAt(shown, 8, 8), "red");
        EXPECT_EQ(quarterAt(shown, shown.width() - 8, shown.height() - 8), "white");
    }
}

TEST_F(StillCapture, TheZoomCropsTheCentreAtFullSizeAndStopsAtTheDevicesLimit) {
    // With a maximum of 2.5, a request for 4.0 is clamped down to 2.5 and 0.5 is raised to 1.0,
    // which means no zoom.
    device->setVideoMaxScaleAndCropFactor(2.5);
    source->show(makeImage(quarters(400, 300)));
    session->startRunning();
    auto connection = output->connections().front();
    connection->setVideoScaleAndCropFactor(4.0);
    EXPECT_DOUBLE_EQ(connection->videoScaleAndCropFactor(), 2.5);
    connection->setVideoScaleAndCropFactor(0.5);
    EXPECT_DOUBLE_EQ(connection->videoScaleAndCropFactor(), 1.0);
    connection->setVideoScaleAndCropFactor(2.0);
    CaptureResult result;
    // At 2.0 the centre 200 × 150 of the 400 × 300 picture, from (100, 75) to (300, 225), is
    // cropped and scaled back to full size.
    output->captureStillImageAsynchronously(connection, result.completion());
    ASSERT_TRUE(result.wait());
    ASSERT_TRUE(result.buffer);
    auto stored = Image::decodeJPEG(result.buffer->jpeg.data(), result.buffer->jpeg.size());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width(), 400);
    EXPECT_EQ(stored->height(), 300);
    // The centre half: each quarter now fills a quarter of the picture again.
    EXPECT_EQ(quarterAt(*stored, 20, 20), "red");
    EXPECT_EQ(quarterAt(*stored, 380, 280), "white");
    // (180, 130) maps back to 100 + 90 = 190 and 75 + 65 = 140, inside red. (220, 170) maps to
    // (210, 160), inside white.
    EXPECT_EQ(quarterAt(*stored, 180, 130), "red");
    EXPECT_EQ(quarterAt(*stored, 220, 170), "white");
}

TEST_F(StillCapture, WithoutPicturesACaptureEndsWithNoBufferAndAnError) {
    // The session never started: nothing delivers.
    auto connection = output->connections().front();
    // The session never started, so no frame arrives; the completion still runs, with an error and
    // no buffer.
    CaptureResult stopped;
    output->captureStillImageAsynchronously(connection, stopped.completion());
    ASSERT_TRUE(stopped.wait());
    EXPECT_FALSE(stopped.buffer);
    EXPECT_TRUE(stopped.error);

    // No connection at all.
    CaptureResult none;
    // A null connection also gets its completion called, not dropped.
    output->captureStillImageAsynchronously(nullptr, none.completion());
    ASSERT_TRUE(none.wait());
    EXPECT_FALSE(none.buffer);

    // An output in no session has no connection.
    EXPECT_TRUE(CaptureStillImageOutput::create()->connections().empty());
}

TEST_F(StillCapture, ACameraThatGoesAwayGivesNoPictureAndTwoQuickCapturesBothAnswer) {
    cameratest::TempFolder folder;
    const auto path = folder.file("scene.jpg");
    ASSERT_TRUE(platform::foundation::writeFileAtomically(path, quarters(160, 120).encodeJPEG(0.9)));
    auto fileDevice = CaptureDevice::fileDevice(path.string());
    auto fileSession = CaptureSession::create();
    auto fileInput = CaptureDeviceInput::create(fileDevice);
    fileSession->addInput(fileInput);
    auto fileOutput = CaptureStillImageOutput::create(CaptureStillImageOutput::Options{2.0, 0.9});
    fileSession->addOutput(fileOutput);
    fileSession->startRunning();
    auto connection = fileOutput->connections().front();

    CaptureResult first, second;
    // Two captures are issued back to back before either completes. Both completions must fire
    // with a buffer, so the second request must not replace the first.
    fileOutput->captureStillImageAsynchronously(connection, first.completion());
    fileOutput->captureStillImageAsynchronously(connection, second.completion());
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(first.buffer);
    EXPECT_TRUE(second.buffer);

    // The session stops under a capture, as when the camera is unplugged: the capture ends empty.
    fileSession->stopRunning();
    CaptureResult gone;
    // The connection is kept from the stopped session, and a capture on it must still complete,
    // empty.
    fileOutput->captureStillImageAsynchronously(connection, gone.completion());
    ASSERT_TRUE(gone.wait());
    EXPECT_FALSE(gone.buffer);

    // A source whose file is gone ends on its own: no picture, no hang.
    std::filesystem::remove(path);
    auto goneSession = CaptureSession::create();
    goneSession->addInput(CaptureDeviceInput::create(CaptureDevice::fileDevice(path.string())));
    auto goneOutput = CaptureStillImageOutput::create(CaptureStillImageOutput::Options{5.0, 0.9});
    goneSession->addOutput(goneOutput);
    // The file was removed before this session started, so its source ends by itself and the
    // pending capture completes with no buffer.
    goneSession->startRunning();
    CaptureResult ended;
    goneOutput->captureStillImageAsynchronously(goneOutput->connections().front(), ended.completion());
    ASSERT_TRUE(ended.wait());
    EXPECT_FALSE(ended.buffer);
    goneSession->stopRunning();
}

TEST(CaptureDeviceConfiguration, ChangesNeedTheLockAndAreKept) {
    // The path needs no file behind it, because only configuration state is tested and no session
    // is started.
    auto device = CaptureDevice::fileDevice("/nonexistent.jpg");
    device->setFocusMode(CaptureFocusMode::AutoFocus);
    EXPECT_EQ(device->focusMode(), CaptureFocusMode::ContinuousAutoFocus);  // not locked: unchanged
    std::string error;
    // A second lock while the first is held fails and fills in error, so locks do not nest.
    ASSERT_TRUE(device->lockForConfiguration(&error));
    EXPECT_FALSE(device->lockForConfiguration(&error));
    EXPECT_FALSE(error.empty());
    device->setFocusMode(CaptureFocusMode::AutoFocus);
    // Points of interest are clamped to 0 to 1, so a y of 1.5 reads back as 1.0 below.
    device->setFocusPointOfInterest({0.25, 1.5});
    device->setExposureMode(CaptureExposureMode::ContinuousAutoExposure);
    device->setExposurePointOfInterest({0.25, 0.75});
    device->setSubjectAreaChangeMonitoringEnabled(true);
    device->setFlashMode(CaptureFlashMode::Auto);
    // Changes made while locked are kept after unlocking.
    device->unlockForConfiguration();
    EXPECT_EQ(device->focusMode(), CaptureFocusMode::AutoFocus);
    EXPECT_EQ(device->focusPointOfInterest().y, 1.0);
    EXPECT_EQ(device->exposurePointOfInterest().x, 0.25);
    EXPECT_TRUE(device->isSubjectAreaChangeMonitoringEnabled());
    EXPECT_EQ(device->flashMode(), CaptureFlashMode::Auto);
    // A file device has no control node, while a video device reports the node path it was made
    // with.
    EXPECT_TRUE(device->controlNode().empty());
    EXPECT_EQ(CaptureDevice::videoDevice("/dev/video9", "cam")->controlNode(), "/dev/video9");
}

// A flash is what a camera offers: a V4L2 camera only with the flash LED's control (a node that is gone,
// or a file that is no camera, has none), a stand-in only when given one.
TEST(CaptureDeviceConfiguration, OnlyACameraThatOffersAFlashHasOne) {
    auto standIn = CaptureDevice::fileDevice("/nonexistent.jpg");
    EXPECT_FALSE(standIn->hasFlash());
    standIn->setHasFlash(true);
    EXPECT_TRUE(standIn->hasFlash());

    cameratest::TempFolder folder;
    // video0 exists but holds text, and video9 is never created.
    const auto notACamera = folder.file("video0");
    ASSERT_TRUE(platform::foundation::writeFileAtomically(notACamera, std::string_view("not a camera")));
    for (const auto& node : {notACamera.string(), folder.file("video9").string()}) {
        auto camera = CaptureDevice::videoDevice(node, "cam");
        camera->setHasFlash(true);  // a V4L2 camera answers from its controls only
        EXPECT_FALSE(camera->hasFlash()) << node;
        // Its mode is still kept, as for any camera.
        ASSERT_TRUE(camera->lockForConfiguration());
        camera->setFlashMode(CaptureFlashMode::On);
        camera->unlockForConfiguration();
        EXPECT_EQ(camera->flashMode(), CaptureFlashMode::On);
    }
}
