/*
 * Tests the QR scanning screen against fake cameras: a test camera whose picture the test swaps, a
 * camera reading a PNG file, or none at all. ScanRecorder stands in as the scanner's delegate to
 * record which codes arrive and on which queue. pictureWithCodes and displayScene compose the
 * frames the camera sees. The QRCodeScan fixture sets camera permission and the device list before
 * each test and restores both after. Its helpers open the scanner from the node list, find a
 * visible dialog and build a display's code from the fake link's identity.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "PhoneScreen.h"
#include "ScreensTestSupport.h"
#include "platform/camera/CameraAuthorization.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/camera/PictureFrameSource.h"
#include "platform/system/Application.h"
#include "platform/system/Vibration.h"
#include "platform/ui/AlertView.h"
#include "screens/connect/KVQRCodeDecoder.h"
#include "screens/connect/KVQRCodeScanViewController.h"
#include "support/FakeDisplayQRCode.h"
#include "support/RenderPath.h"

using namespace platform::camera;
using platform::foundation::RunLoop;
using platform::graphics::Image;
using platform::graphics::ImagePtr;
using platform::ui::kTransitionDuration;
using namespace std::chrono_literals;

namespace {

// A camera pointed at what the test shows it.
struct TestCamera {
    // The device's factory hands back this same source, so pictures the test shows later reach the
    // scanner through it.
    std::shared_ptr<PictureFrameSource> pictures = std::make_shared<PictureFrameSource>();
    CaptureDevicePtr device = std::make_shared<CaptureDevice>("test", "Test camera", CaptureDevicePosition::Back,
                                                              [source = pictures] { return source; });
};

// What the scanner hands its delegate, and on which queue.
class ScanRecorder : public QRCodeScanDelegate {
public:
    // Runs on whatever thread the scanner calls from, hence the lock. It also records whether the
    // call came on the metadata output's callback queue with the expected label. Only the latest
    // call's answer is kept, and without a scanner or output the flag stays false.
    void didFinishScanningWithQRCodeString(const std::string& code) override {
        std::lock_guard lock(mutex_);
        codes_.push_back(code);
        if (auto output = scanner ? scanner->metadataOutput() : nullptr) {
            auto queue = output->metadataObjectsCallbackQueue();
            onMetadataQueue_ = queue && queue->isCurrent() && queue->label() == KVQRCodeMetadataQueueLabel;
        }
        changed_.notify_all();
    }
    // Waits up to 30 s for the first code and returns false on timeout, so the test's ASSERT fails
    // instead of hanging.
    bool waitForCode() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return !codes_.empty(); });
    }
    std::vector<std::string> codes() const {
        std::lock_guard lock(mutex_);
        return codes_;
    }
    bool onMetadataQueue() const {
        std::lock_guard lock(mutex_);
        return onMetadataQueue_;
    }
    // Must be set before setDelegate, so the first callback can already inspect the scanner's
    // output queue.
    std::shared_ptr<KVQRCodeScanViewController> scanner;

private:
    // Mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> codes_;
    bool onMetadataQueue_ = false;
};

Image white(int width, int height) {
    Image picture(width, height);
    // Sets every byte of every row, padding included, to 0xFF, giving a white picture.
    std::memset(picture.data(), 0xFF, picture.stride() * static_cast<size_t>(height));
    return picture;
}

// A picture with the given codes side by side on white.
ImagePtr pictureWithCodes(const std::vector<std::string>& texts, int modulePixels = 5) {
    std::vector<Image> codes;
    // Width starts at a 40-pixel left margin, and each code adds its width plus a 40-pixel gap.
    // Two 200-pixel codes give 40 + 240 + 240 = 520, with codes at x 40 and 280.
    int width = 40, height = 0;
    for (const auto& text : texts) {
        auto code = kvtest::qrCodeImage(text, modulePixels);
        EXPECT_TRUE(code);
        width += code->width() + 40;
        height = std::max(height, code->height());
        codes.push_back(*code);
    }
    // At least 320 wide, with 40 pixels above and below the tallest code.
    Image picture = white(std::max(width, 320), height + 80);
    int x = 40;
    for (const auto& code : codes) {
        // Rows are copied at four bytes per pixel from x, starting 40 rows down.
        for (int row = 0; row < code.height(); ++row)
            std::memcpy(picture.data() + static_cast<size_t>(40 + row) * picture.stride() + static_cast<size_t>(x) * 4,
                        code.data() + static_cast<size_t>(row) * code.stride(), code.stride());
        x += code.width() + 40;
    }
    return platform::graphics::makeImage(std::move(picture));
}

// Each test starts on the node list with camera permission granted. Tests that need otherwise
// change it themselves, and TearDown resets it.
class QRCodeScan : public screentest::AppScreensTest {
protected:
    void SetUp() override {
        CameraAuthorization::setStatus(AuthorizationStatus::Authorized);
        AppScreensTest::SetUp();
        // Scanned text goes through the real decoder with its default, machine-derived broadcast
        // list.
        decodeQRCode = [](const std::string& code) { return KVQRCodeDecoder::decodeString(code); };
    }
    void TearDown() override {
        AppScreensTest::TearDown();
        // nullopt clears the override, unlike the empty list useCamera passes to mean a machine
        // with no camera.
        CaptureDevice::setDevicesForTesting(std::nullopt);
        CameraAuthorization::reset();
    }

    void useCamera(const CaptureDevicePtr& device) {
        // A null device gives an empty device list, so the scanner finds no camera.
        CaptureDevice::setDevicesForTesting(device ? std::vector<CaptureDevicePtr>{device} : std::vector<CaptureDevicePtr>{});
    }
    // The scanner as the list's QR area opens it.
    std::shared_ptr<KVQRCodeScanViewController> openScanner() {
        input->tap(centerOf(list->outlets().qrCodeView.lock()));
        advance(kTransitionDuration);
        // Null if the tap presented something else or nothing.
        return std::dynamic_pointer_cast<KVQRCodeScanViewController>(nav->presentedViewController());
    }
    // The dialog on the window, if one is up.
    std::shared_ptr<platform::ui::AlertView> visibleAlert() const {
        // Only the window's direct subviews are searched, and the first visible alert wins.
        for (const auto& view : window->subviews())
            if (auto alert = std::dynamic_pointer_cast<platform::ui::AlertView>(view); alert && alert->isVisible())
                return alert;
        return nullptr;
    }
    bool waitForLauncher() {
        // Waits up to 30 s for the launcher, then lets its push transition finish whether or not
        // it appeared.
        const bool pushed = waitFor([&] { return top<standin::Launcher>() != nullptr; }, 30s);
        advance(kTransitionDuration);
        return pushed;
    }
    // The display's own code, as kavelin-display would show it.
    std::string displayCode(const std::vector<std::string>& addresses) const {
        // The last eight characters of the fake display's uid go in as the uid suffix; the uid
        // must be at least eight characters long for substr.
        const std::string uid = link->identity().uid;
        return kvtest::qrCodeText({addresses, uid.substr(uid.size() - 8), "Classroom", std::nullopt});
    }
};

}  // namespace

// A code made with libqrencode, in a picture file the camera shows: read, decoded, checked, connected.
TEST_F(QRCodeScan, ADisplaysCodeInAPictureFileConnectsToIt) {
    kvtest::TempHome files;
    // Junk lines around the display's own do no harm.
    const std::string text = "#kavelin\n\n" + displayCode({"224.0.0.1", "127.0.0.1"}) + "\nzz\x01";
    // Six pixels per module, written to a PNG the file camera reads.
    auto code = kvtest::qrCodeImage(text, 6);
    ASSERT_TRUE(code);
    const auto path = files.path() / "display-code.png";
    ASSERT_TRUE(code->writePNG(path));
    useCamera(CaptureDevice::fileDevice(path));
    // Snapshot of the vibration counter; a successful read adds exactly one.
    const unsigned vibrations = platform::system::vibrationCount();

    // Held here, as the scanner may read the code and go before its own slide-in is over.
    input->tap(centerOf(list->outlets().qrCodeView.lock()));
    auto scanner = std::dynamic_pointer_cast<KVQRCodeScanViewController>(nav->presentedViewController());
    ASSERT_TRUE(scanner);
    EXPECT_EQ(localized("kv_nodelist_qrcode_scan"), scanner->outlets().titleLabel.lock()->text());
    EXPECT_EQ(localized("kv_common_back"), scanner->outlets().backBtn.lock()->currentTitle());
    EXPECT_TRUE(scanner->isRunning());
    advance(kTransitionDuration);
    EXPECT_EQ(nullptr, visibleAlert());

    // The scanner reads the code and goes; the list checks the display and connects to it.
    ASSERT_TRUE(waitFor([&] { return scanner->readSucceed(); }, 30s));
    // Either the dismissal has begun or it has already finished.
    ASSERT_TRUE(waitFor([&] { return scanner->isDisappearing() || !nav->presentedViewController(); }));
    advance(kTransitionDuration);
    EXPECT_EQ(nullptr, nav->presentedViewController());
    EXPECT_FALSE(scanner->isRunning());
    ASSERT_TRUE(waitForLauncher());
    // The list connected to the fake display the code named.
    EXPECT_EQ(link->identity().uid, nodeManager->connectedNode()->uid());
    EXPECT_EQ(vibrations + 1, platform::system::vibrationCount());
    // The multicast address of the code was not asked; the display's own was, by UDP.
    const auto asked = link->requests(4);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(kvtest::FakeDisplay::Transport::udp, asked.front().transport);
}

TEST_F(QRCodeScan, OnlyTheFirstCodeSeenIsHandedOn) {
    TestCamera camera;
    useCamera(camera.device);
    auto scanner = openScanner();
    // Opened before the recorder is set, so reads before setDelegate would go to the default
    // delegate.
    ASSERT_TRUE(scanner);
    auto recorder = std::make_shared<ScanRecorder>();
    recorder->scanner = scanner;
    scanner->setDelegate(recorder);

    // Nothing in view: nothing read.
    camera.pictures->show(platform::graphics::makeImage(white(640, 480)));
    // Waits for a frame to be read, so "no code" means read and found nothing, not not yet read.
    ASSERT_TRUE(waitFor([&] { return scanner->metadataOutput()->readFrameCount() >= 1; }));
    EXPECT_TRUE(recorder->codes().empty());

    // Two codes in view: one of them, once; later codes are ignored.
    camera.pictures->show(pictureWithCodes({"uLEFT\niwKgBCg==", "uRIGHT\niwKgBCg=="}));
    ASSERT_TRUE(recorder->waitForCode());
    // The read count is snapshotted, then a later frame must be read, so the third code really was
    // seen and ignored.
    const uint64_t read = scanner->metadataOutput()->readFrameCount();
    camera.pictures->show(pictureWithCodes({"uLATER\niwKgBCg=="}));
    ASSERT_TRUE(waitFor([&] { return scanner->metadataOutput()->readFrameCount() > read; }));
    const auto codes = recorder->codes();
    ASSERT_EQ(1u, codes.size());
    // Which of two codes in one frame wins is not fixed.
    EXPECT_TRUE(codes[0] == "uLEFT\niwKgBCg==" || codes[0] == "uRIGHT\niwKgBCg==") << codes[0];
    EXPECT_TRUE(recorder->onMetadataQueue());
}

TEST_F(QRCodeScan, WithoutACameraADialogSaysSoAndClosesTheScanner) {
    useCamera(nullptr);
    auto scanner = openScanner();
    ASSERT_TRUE(scanner);
    // With no camera, no capture session is made.
    EXPECT_EQ(nullptr, scanner->captureSession());
    auto alert = visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(localized("kv_qrcode_device_support_problem"), alert->message());
    EXPECT_EQ("", alert->title());
    ASSERT_EQ(1, alert->numberOfButtons());
    EXPECT_EQ(localized("kv_common_ok"), alert->buttonTitle(0));
    input->tap(centerOf(alert->buttons()[0]));
    advance(kTransitionDuration);
    EXPECT_EQ(nullptr, nav->presentedViewController());
    EXPECT_EQ(nullptr, visibleAlert());
}

TEST_F(QRCodeScan, WithoutPermissionADialogSaysSoAndClosesTheScanner) {
    TestCamera camera;
    useCamera(camera.device);
    struct Case {
        AuthorizationStatus status;
        bool answer;
    };
    // The answer only matters for NotDetermined, where the scanner asks. Denied and Restricted are
    // already decided, so their answer of true changes nothing.
    for (const Case c : {Case{AuthorizationStatus::Denied, true}, Case{AuthorizationStatus::Restricted, true},
                         Case{AuthorizationStatus::NotDetermined, false}}) {
        SCOPED_TRACE(static_cast<int>(c.status));
        CameraAuthorization::setStatus(c.status);
        CameraAuthorization::setAnswerWhenAsked(c.answer);
        auto scanner = openScanner();
        ASSERT_TRUE(scanner);
        // An undecided camera asks; the refusal comes on another thread and the dialog on the main one.
        ASSERT_TRUE(waitFor([&] { return visibleAlert() != nullptr; }));
        auto alert = visibleAlert();
        EXPECT_EQ(localized("kv_camera_access_denied"), alert->message());
        // While refused, the camera delivers no frame.
        EXPECT_EQ(0u, camera.pictures->deliveredCount());
        input->tap(centerOf(alert->buttons()[0]));
        advance(kTransitionDuration);
        EXPECT_EQ(nullptr, nav->presentedViewController());
    }
    // Asked and granted: no dialog, the picture comes.
    CameraAuthorization::setStatus(AuthorizationStatus::NotDetermined);
    CameraAuthorization::setAnswerWhenAsked(true);
    camera.pictures->show(platform::graphics::makeImage(white(64, 48)));
    auto scanner = openScanner();
    ASSERT_TRUE(waitFor([&] { return scanner->previewView()->currentFrame() != nullptr; }));
    // Drains the main run loop so any dialog queued there would be up before checking that none
    // is.
    RunLoop::main().drain();
    EXPECT_EQ(nullptr, visibleAlert());
    // A granted request leaves the status Authorized.
    EXPECT_EQ(AuthorizationStatus::Authorized, CameraAuthorization::status());
}

TEST_F(QRCodeScan, TheDialogGoesWithTheScanner) {
    useCamera(nullptr);
    auto scanner = openScanner();
    ASSERT_TRUE(scanner && visibleAlert());
    scanner->dismiss();
    advance(kTransitionDuration);
    EXPECT_EQ(nullptr, visibleAlert());
    // The scanner also drops its reference to the dialog.
    EXPECT_EQ(nullptr, scanner->alertView());
}

TEST_F(QRCodeScan, TheCameraRunsOnlyWhileTheScannerIsShownAndTheAppInFront) {
    TestCamera camera;
    useCamera(camera.device);
    auto scanner = openScanner();
    ASSERT_TRUE(scanner);
    EXPECT_TRUE(scanner->captureSession()->isRunning());
    EXPECT_TRUE(scanner->qrCodeScanView()->isAnimating());

    // The notifications are posted synchronously here, so each check sees the session's new state
    // at once.
    center.post(platform::system::kApplicationDidEnterBackgroundNotification);
    EXPECT_FALSE(scanner->captureSession()->isRunning());
    center.post(platform::system::kApplicationWillEnterForegroundNotification);
    EXPECT_TRUE(scanner->captureSession()->isRunning());
    // A second foreground notice while already running leaves the scanner running.
    center.post(platform::system::kApplicationWillEnterForegroundNotification);  // once is enough
    EXPECT_TRUE(scanner->isRunning());

    input->tap(centerOf(scanner->outlets().backBtn.lock()));
    advance(kTransitionDuration);
    EXPECT_EQ(nullptr, nav->presentedViewController());
    EXPECT_FALSE(scanner->captureSession()->isRunning());
    EXPECT_FALSE(scanner->qrCodeScanView()->isAnimating());
    // Leaving by the back button must have logged the click, the page entry and both page-tracking
    // records.
    const auto records = analyticsRecords();
    for (const char* record : {"event nodelist_click_qrcode_scan", "event qrcode_enter_page",
                               "page_begin KVQRCodeScanViewController", "page_end KVQRCodeScanViewController"})
        EXPECT_NE(records.end(), std::find(records.begin(), records.end(), record)) << record;
}

TEST_F(QRCodeScan, ACodeWithoutAUsableAddressFailsAtOnce) {
    // The default check would spin for five rounds of five seconds; such a code does not wait at all.
    for (const std::vector<std::string>& addresses :
         {std::vector<std::string>{"255.255.255.255", "0.0.0.0", "239.1.2.3"}, std::vector<std::string>{}}) {
        // Calls the list directly with a code whose addresses are all refused, or none. The notice
        // must come within 4 s and no request may reach the fake display.
        list->didFinishScanningWithQRCodeString(displayCode(addresses));
        ASSERT_TRUE(waitFor([&] { return noticeText(list->view()) == localized("kv_nodelist_connection_failed"); }, 4s));
        EXPECT_EQ(0u, link->requests(4).size());
        advance(2);
    }
    // A valid address but an empty uid part also fails at once.
    list->didFinishScanningWithQRCodeString(kvtest::qrCodeText({{"127.0.0.1"}, ""}));  // no uid
    ASSERT_TRUE(waitFor([&] { return noticeText(list->view()) == localized("kv_nodelist_connection_failed"); }, 4s));
    EXPECT_EQ(0u, link->requests(4).size());
}

TEST(KVQRCodeScanView, TheLineStepsDownTheFrameAndStartsAgainWhenShownAgain) {
    // Reset before and after, so the device kind set here does not leak into other tests.
    platform::ui::Application::shared().resetForTesting();
    for (auto kind : {platform::ui::DeviceKind::Tablet, platform::ui::DeviceKind::Phone}) {
        platform::ui::Application::shared().setDeviceKind(kind);
        auto overlay = std::make_shared<KVQRCodeScanView>(platform::graphics::Rect{0, 0, 1024, 768});
        const bool tablet = kind == platform::ui::DeviceKind::Tablet;
        // Tablet and phone differ in bar height (65 vs 64) and square viewfinder side (380 vs
        // 200).
        EXPECT_EQ(tablet ? 65 : 64, overlay->naviBarHeight());
        EXPECT_EQ(tablet ? 380 : 200, overlay->indicatorFrameHeight());
        EXPECT_EQ(tablet ? 380 : 200, overlay->indicatorFrameWidth());

        overlay->playAnimation();
        EXPECT_TRUE(overlay->isAnimating());
        // After height / kScanStep steps the line sits exactly at the frame's bottom. With 200 and
        // the test's expectation, the step divides the height evenly.
        const int ticks = static_cast<int>(overlay->indicatorFrameHeight() / KVQRCodeScanView::kScanStep);
        for (int i = 0; i < ticks; ++i) overlay->scanAnimation();
        EXPECT_EQ(overlay->indicatorFrameHeight(), overlay->indicatorPos());
        // One step past the bottom wraps to 0 rather than overshooting.
        overlay->scanAnimation();  // past the bottom: back to the top
        EXPECT_EQ(0, overlay->indicatorPos());
        overlay->scanAnimation();
        overlay->stopAnimation();
        EXPECT_FALSE(overlay->isAnimating());

        // Shown again, it runs again from the top.
        overlay->playAnimation();
        EXPECT_TRUE(overlay->isAnimating());
        // Stopping and playing again restarts from the top, not where the line stopped.
        EXPECT_EQ(0, overlay->indicatorPos());
        overlay->stopAnimation();
    }
    platform::ui::Application::shared().resetForTesting();
}

// A camera's view of a display showing its code: a wall, the display's bezel and screen, the code in a
// white card in the middle of the screen.
Image displayScene(const Image& code) {
    Image scene(1280, 960);
    // Fills the half-open rectangle [left, right) × [top, bottom) with an opaque colour.
    auto fill = [&](int left, int top, int right, int bottom, std::array<uint8_t, 3> rgb) {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                uint8_t* p = scene.data() + static_cast<size_t>(y) * scene.stride() + static_cast<size_t>(x) * 4;
                p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
            }
    };
    fill(0, 0, 1280, 960, {0x6B, 0x70, 0x76});
    // Held where the viewfinder is: centred below the title bar.
    fill(120, 194, 1160, 844, {0x14, 0x15, 0x18});
    // The screen is the bezel inset by 20 pixels on each side.
    fill(140, 214, 1140, 824, {0x2F, 0x6F, 0xA8});
    // The code is centred on x 640 and y 519, the vertical middle of both bezel and screen ((194 +
    // 844) / 2 and (214 + 824) / 2).
    const int x = 640 - code.width() / 2, y = 519 - code.height() / 2;
    for (int row = 0; row < code.height(); ++row)
        std::memcpy(scene.data() + static_cast<size_t>(y + row) * scene.stride() + static_cast<size_t>(x) * 4,
                    code.data() + static_cast<size_t>(row) * code.stride(), code.stride());
    return scene;
}

TEST_F(QRCodeScan, LooksRightOverTheCameraPicture) {
    TestCamera camera;
    useCamera(camera.device);
    auto code = kvtest::qrCodeImage(displayCode({"192.168.1.20"}), 8);
    ASSERT_TRUE(code);

    auto scanner = openScanner();
    ASSERT_TRUE(scanner);
    // With no delegate, a read code is not handed on, so the scanner stays up to be rendered.
    scanner->setDelegate({});  // stay on the scanner once it reads the code
    camera.pictures->show(platform::graphics::makeImage(displayScene(*code)));
    ASSERT_TRUE(waitFor([&] { return scanner->previewView()->currentFrame() != nullptr; }));
    // Thirty steps move the scan line well down from the top before the render.
    for (int i = 0; i < 30; ++i) scanner->qrCodeScanView()->scanAnimation();
    // Rendered at scale 2, so each point coordinate below is doubled to find its pixel.
    const Image shown = window->render(2.0);
    ASSERT_TRUE(shown.writePNG(kvtest::renderPath("qr-scan")));

    // The bar in its surface colour; the picture around the viewfinder darker than inside it; the
    // line in the accent colour where it has got to.
    const auto frame = scanner->qrCodeScanView()->indicatorFrame();
    // A pixel in the title bar, at 600 × 8 points.
    EXPECT_EQ((std::array<uint8_t, 4>{0x1E, 0x2B, 0x3A, 0xFF}), shown.pixel(600 * 2, 8 * 2));
    auto brightness = [&](double x, double y) {
        const auto p = shown.pixel(static_cast<int>(x * 2), static_cast<int>(y * 2));
        return p[0] + p[1] + p[2];
    };
    // Channel sums (0 to 765) 30 points outside and inside the viewfinder's left edge. The outside
    // must be under half the inside plus 30.
    EXPECT_LT(brightness(frame.origin.x - 30, frame.midY()), brightness(frame.origin.x + 30, frame.midY()) / 2 + 30);
    // (The line's timer may have moved it on before the test did.)
    const double lineY = frame.origin.y + scanner->qrCodeScanView()->indicatorPos() + 2;
    EXPECT_EQ((std::array<uint8_t, 4>{0x00, 0x96, 0xFF, 0xFF}), shown.pixel(static_cast<int>(frame.midX() * 2),
                                                                           static_cast<int>(lineY * 2)));
    scanner->dismiss();
    advance(kTransitionDuration);

    // On a phone: a smaller viewfinder under the bar, nothing cut off.
    auto phone = std::make_shared<KVQRCodeScanViewController>(env);
    // A second scanner built directly on the test environment and shown in a phone-sized window.
    auto phoneWindow = screentest::showOnPhone(phone);
    ASSERT_TRUE(waitFor([&] { return phone->previewView()->currentFrame() != nullptr; }));
    for (int i = 0; i < 20; ++i) phone->qrCodeScanView()->scanAnimation();
    ASSERT_TRUE(phoneWindow->render(2.0).writePNG(kvtest::renderPath("qr-scan-phone")));
    const auto phoneFrame = phone->qrCodeScanView()->indicatorFrame();
    EXPECT_GE(phoneFrame.origin.y, phone->qrCodeScanView()->naviBarHeight());
    // The viewfinder's bottom may be at most 320 points down.
    EXPECT_LE(phoneFrame.maxY(), 320);
    phone->viewWillDisappear(false);
}
