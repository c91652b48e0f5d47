/*
 * Tests the view utilities: a view's picture, the screenshot in each orientation, a colour-filled
 * image and a grid line, and saving a picture to the photo album. Every test starts from a manual
 * UI clock, an application reset to a 1024×768 screen at scale 1, and a white key window. The
 * album tests go through a fake library that answers on a thread of its own. So the failure test
 * runs the main loop until both answers have come, then drains it before it looks for alerts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIClock.h"
#include "platform/ui/Window.h"
#include "screens/util/Utility_Shot.h"
#include "screens/util/ViewSnapshots.h"

using namespace platform::ui;
using platform::graphics::Color;
using platform::graphics::Image;
using platform::graphics::Rect;
using platform::graphics::Size;
using Px = std::array<uint8_t, 4>;

namespace {

class ViewUtilitiesTest : public ::testing::Test {
protected:
    // The manual clock lets a test move time on itself with UIClock::advance, as the alert test
    // does after its tap, instead of waiting in real time.
    void SetUp() override {
        UIClock::useManualClock();
        // The reset comes before the screen is set, so the scale or orientation left by one test
        // never carries into the next.
        Application::shared().resetForTesting();
        Application::shared().setScreen({1024, 768}, 1.0);
        window = std::make_shared<Window>();
        window->setBackgroundColor(Color::white());
        window->makeKeyAndVisible();
    }
    std::shared_ptr<Window> window;
};

// A photo library whose saves succeed or fail, answering on a thread of its own.
class FakeLibrary : public platform::photos::AssetsLibrary {
public:
    explicit FakeLibrary(bool fail) : fail_(fail) {}
    // The answer thread captures `this`, so it is joined here before the library's fields go away.
    ~FakeLibrary() override {
        if (answer_.joinable()) answer_.join();
    }
    void enumerateGroups(unsigned, GroupBlock, FailureBlock) override {}
    void assetForURL(const std::string&, AssetResultBlock, FailureBlock) override {}
    void addAssetsGroupAlbum(const std::string&, GroupResultBlock, FailureBlock) override {}
    // The width is recorded on the calling thread, so the test can check it at once. The
    // completion runs on a new thread, and `answered` is set only after the completion has
    // returned.
    void writeImageToSavedPhotosAlbum(const Image& image, platform::graphics::ImageOrientation,
                                      WriteCompletion completion) override {
        savedWidth = image.width();
        answer_ = std::thread([this, completion] {
            if (fail_) {
                completion(std::nullopt, KVError{"PhotoLibraryErrorDomain", -3300, "write failed", ""});
            } else {
                completion(std::string("kvphotos://asset/1"), std::nullopt);
            }
            answered = true;
        });
    }
    std::atomic<int> savedWidth{0};
    std::atomic<bool> answered{false};

private:
    bool fail_;
    std::thread answer_;
};

// Only the window's direct subviews are searched, since the alerts under test appear there.
std::vector<std::shared_ptr<AlertView>> shownAlerts(const Window& window) {
    std::vector<std::shared_ptr<AlertView>> alerts;
    for (const auto& view : window.subviews())
        if (auto alert = std::dynamic_pointer_cast<AlertView>(view)) alerts.push_back(alert);
    return alerts;
}

}  // namespace

// A view's picture: its bounds at the screen's scale, opaque, with everything over it.
TEST_F(ViewUtilitiesTest, ImageRepresentationIsTheViewAtTheScreensScale) {
    // Scale 2 is set after SetUp, so the 320-point-wide view comes out 640 pixels wide.
    Application::shared().setScreen({1024, 768}, 2.0);
    auto view = std::make_shared<View>(Rect{50, 50, 320, 240});
    auto over = std::make_shared<View>(Rect{0, 0, 160, 120});
    over->setBackgroundColor(Color::red());
    view->addSubview(over);
    window->addSubview(view);

    const Image picture = imageRepresentation(*view);
    EXPECT_EQ(picture.size(), (Size{320, 240}));
    EXPECT_EQ(picture.scale(), 2.0);
    EXPECT_EQ(picture.width(), 640);
    // Pixel (10, 10) at scale 2 is point (5, 5), inside the red 160×120 view. Pixel (600, 400) is
    // point (300, 200), outside it.
    EXPECT_EQ(picture.pixel(10, 10), (Px{255, 0, 0, 255}));
    EXPECT_EQ(picture.pixel(600, 400), (Px{0, 0, 0, 255})) << "the clear view is opaque black";
}

// The screenshot is the screen as the user sees it, upright in every interface orientation.
TEST_F(ViewUtilitiesTest, ScreenshotIsUprightInEveryOrientation) {
    auto corner = std::make_shared<View>(Rect{0, 0, 100, 50});
    corner->setBackgroundColor(Color::red());
    window->addSubview(corner);
    auto second = std::make_shared<Window>();  // a window over the first, e.g. an overlay
    auto mark = std::make_shared<View>(Rect{0, 0, 20, 20});
    mark->setBackgroundColor(Color::blue());
    second->addSubview(mark);
    second->makeKeyAndVisible();

    // Each orientation changes the screen bounds, and the shot must match them with the points
    // below in the user's upright coordinates.
    for (auto o : {InterfaceOrientation::LandscapeRight, InterfaceOrientation::LandscapeLeft,
                   InterfaceOrientation::Portrait, InterfaceOrientation::PortraitUpsideDown}) {
        SCOPED_TRACE(static_cast<int>(o));
        Application::shared().setStatusBarOrientation(o);
        const Rect screen = Application::shared().screenBounds();
        const Image shot = screenshotImage();
        EXPECT_EQ(shot.size(), screen.size);
        // (10, 10) lies in the blue 20×20 mark of the later window. (90, 40) lies in the red
        // 100×50 corner but outside the mark. (150, 40) is past the corner's width, on white.
        EXPECT_EQ(shot.pixel(10, 10), (Px{0, 0, 255, 255})) << "the later window on top";
        EXPECT_EQ(shot.pixel(90, 40), (Px{255, 0, 0, 255}));
        EXPECT_EQ(shot.pixel(150, 40), (Px{255, 255, 255, 255}));
        EXPECT_EQ(shot.pixel(static_cast<int>(screen.size.width) - 5, static_cast<int>(screen.size.height) - 5),
                  (Px{255, 255, 255, 255}));
    }
}

TEST_F(ViewUtilitiesTest, ColourImageAndLines) {
    // Half-transparent blue: the straight pixel keeps blue at 255, while the stored alpha is 0.5 ×
    // 255 = 127.5. That rounds to 127 or 128, hence the tolerance of 1.
    const Image filled = Utility_Shot::createImageWithColor(Color(0, 0, 1, 0.5), Size{10, 5});
    EXPECT_EQ(filled.width(), 10);
    EXPECT_EQ(filled.height(), 5);
    EXPECT_EQ(filled.straightPixel(9, 4)[2], 255);
    EXPECT_NEAR(filled.pixel(9, 4)[3], 128, 1);

    // A grid line lies on top, is drawn, and lets the touches through to the view under it.
    auto preview = std::make_shared<View>(Rect{0, 0, 300, 300});
    window->addSubview(preview);
    Utility_Shot::drawALineWithFrame(Rect{100, 0, 1, 300}, Color::green(), *preview);
    ASSERT_EQ(preview->subviews().size(), 1u);
    EXPECT_EQ(preview->subviews().back()->frame(), (Rect{100, 0, 1, 300}));
    EXPECT_EQ(window->render(1.0).pixel(100, 150), (Px{0, 255, 0, 255}));
    // x = 100.5 is inside the line's one-point frame, yet the hit lands on the preview, which
    // shows the line takes no touches.
    EXPECT_EQ(preview->hitTest({100.5, 150}, nullptr), preview);
}

// Saving: success only logs; a failure shows the alert, on the main thread.
TEST_F(ViewUtilitiesTest, SavingToTheAlbumAlertsOnFailure) {
    const Image picture = Utility_Shot::createImageWithColor(Color::red(), Size{8, 8});
    auto good = std::make_shared<FakeLibrary>(false);
    Utility_Shot::saveImageToPhotoAlbum(picture, good);
    auto bad = std::make_shared<FakeLibrary>(true);
    Utility_Shot::saveImageToPhotoAlbum(picture, bad);
    EXPECT_EQ(good->savedWidth, 8);

    auto& loop = platform::foundation::RunLoop::main();
    // Waits up to 10 s for both library threads to finish their completions. Only then does the
    // drain run what they handed to the main thread.
    ASSERT_TRUE(loop.runUntil([&] { return good->answered && bad->answered; }, std::chrono::seconds(10)));
    loop.drain();  // the answers' hops to the main thread
    const auto alerts = shownAlerts(*window);
    ASSERT_EQ(alerts.size(), 1u) << "only the failure alerts";
    auto alert = alerts.front();
    EXPECT_EQ(alert->title(), "出错了!");
    EXPECT_EQ(alert->message(), "存不了T_T");
    ASSERT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitle(0), "Ok");
    alert->tapButton(0);
    // With the manual clock, the alert's dismissal finishes only once time is advanced.
    UIClock::advance(1);
    EXPECT_TRUE(shownAlerts(*window).empty());
}
