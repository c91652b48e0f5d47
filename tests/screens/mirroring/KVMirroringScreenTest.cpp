#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "MirroringScreenTestSupport.h"
#include "platform/graphics/Image.h"
#include "platform/system/Application.h"
#include "support/PictureChecks.h"
#include "support/RenderPath.h"
#include "support/StreamHeaders.h"

using mirroringscreen::Bytes;
using mirroringscreen::Message;
using mirroringscreen::MirroringScreenTest;
using platform::graphics::Image;
using platform::graphics::Point;
using platform::ui::Application;
using platform::ui::DeviceKind;
using namespace std::chrono_literals;

namespace {

using BytesList = std::vector<Bytes>;

bool isReddish(const std::array<uint8_t, 4>& p) { return p[0] > 180 && p[1] < 90 && p[2] < 90; }

class MirroringScreen : public MirroringScreenTest {
protected:
    void SetUp() override {
        MirroringScreenTest::SetUp();
        if (!platform::gl::GLSurface::isAvailable()) GTEST_SKIP() << "OpenGL ES 2.0 is not available";
    }
    // A 1080p display showing three pictures, on screen.
    void openShowing() {
        build(mirroringscreen::makeClip(1920, 1080));
        open();
        ASSERT_TRUE(waitForPictures(3));
    }
    // How many close notifications went out, with their reasons.
    std::vector<int> closeReasons;
    platform::foundation::ObserverToken closeObserver() {
        return center.addObserver(KVNodeManagerConnectionDidCloseNotification,
                                  [this](const platform::foundation::Notification& n) {
                                      closeReasons.push_back(n.userInfo.value("reason", -1));
                                  });
    }
};

}  // namespace

TEST_F(MirroringScreen, ShowsTheStreamAndSendsFingersAndKeysToTheDisplay) {
    openShowing();
    advance(1);  // the mask fades out
    EXPECT_TRUE(Application::shared().isStatusBarHidden());
    EXPECT_EQ(menu->delegate(), screen);
    EXPECT_EQ(menu->selectedSet(), (std::set<int64_t>{0}));
    EXPECT_TRUE(menu->isWithAnnotationMode());
    EXPECT_EQ(manager->renderingView(), screen->mirroringView());

    // The picture is in the window: its quadrants where the geometry puts them, black bands above and
    // below (16:9 on 4:3).
    const Image shown = window->render(1);
    ASSERT_TRUE(shown.writePNG(kvtest::renderPath("mirroring-screen")));
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const Point at = onPicture(quadrant % 2 ? 1700 : 200, quadrant / 2 ? 1000 : 80);
        EXPECT_TRUE(std::abs(shown.pixel(static_cast<int>(at.x), static_cast<int>(at.y))[0] -
                             kvtest::StreamGenerator::quadrantColour(quadrant).r) < 12)
            << "quadrant " << quadrant;
    }
    EXPECT_EQ(shown.pixel(512, 40), (std::array<uint8_t, 4>{0, 0, 0, 255}));

    // A tap at the middle of the picture, a drag, a long press.
    mark();
    input->tap(onPicture(960, 540));
    input->wait(0.5);
    EXPECT_EQ(inputBodies(2), (BytesList{touch(0xA1, 32768, 32767), touch(0xA3, 32768, 32767)}));
    mark();
    input->down(1, onPicture(480, 270));
    input->wait(0.05);
    input->move(1, onPicture(500, 270));
    input->move(1, onPicture(960, 810));
    input->up(1, onPicture(960, 810));
    input->wait(0.5);
    auto drag = inputBodies(3);
    ASSERT_GE(drag.size(), 3u);
    EXPECT_EQ(drag.front()[0], 0xA1);
    EXPECT_EQ(drag.back(), touch(0xA3, 32768, 49151));
    EXPECT_TRUE(std::all_of(drag.begin() + 1, drag.end() - 1, [](const Bytes& b) { return b[0] == 0xA2; }));
    mark();
    input->down(1, onPicture(1920 / 4.0, 1080 / 4.0));
    input->wait(1.0);
    input->up(1, onPicture(1920 / 4.0, 1080 / 4.0));
    input->wait(0.5);
    EXPECT_EQ(inputBodies(2), (BytesList{touch(0xA5, 16384, 16383), touch(0xA6, 16384, 16383)}));

    // The keyboard row opens the hidden keyboard; keys go down and up, text as a message.
    mark();
    chooseRow(screen->menuRows().keyboard);
    ASSERT_TRUE(screen->keyboard()->textField()->isFirstResponder());
    Application::shared().deleteBackward();
    Application::shared().insertText("hi");
    EXPECT_EQ(inputBodies(2), (BytesList{{0xB1, 8}, {0xB2, 8}}));
    EXPECT_EQ(since([](const Message& m) { return kvtest::FakeDisplayEngines::isCategory(m, 2); }, 1).size(), 1u);
}

TEST_F(MirroringScreen, MenuRowsFollowTheDeviceKind) {
    struct Case {
        DeviceKind kind;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {DeviceKind::Tablet,
         {"kv_control_menu_annotation", "kv_mainlauncher_slide_show", "kv_control_menu_screenshot",
          "kv_control_menu_keyboard", "kv_control_menu_camera", "kv_control_menu_homepage"}},
        {DeviceKind::Phone,
         {"kv_control_menu_annotation", "kv_mainlauncher_slide_show", "kv_control_menu_screenshot",
          "kv_control_menu_camera", "kv_control_menu_homepage", "kv_control_menu_keyboard"}},
    };
    build(mirroringscreen::makeClip(320, 240, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind == DeviceKind::Tablet ? "tablet" : "phone");
        Application::shared().setDeviceKind(c.kind);
        open();
        std::vector<std::string> titles;
        for (const auto& item : menu->menuArray()) titles.push_back(item->titleString());
        std::vector<std::string> expected;
        for (const auto& key : c.titles) expected.push_back(localized(key));
        EXPECT_EQ(titles, expected);
        // The fourth row: the keyboard on a tablet; the camera (annotation off) on a phone.
        screen->switchAnnotationState(true);
        chooseRow(3);
        EXPECT_EQ(screen->keyboard()->textField()->isFirstResponder(), c.kind == DeviceKind::Tablet);
        EXPECT_EQ(screen->inAnnotationMode(), c.kind == DeviceKind::Tablet);
        screen->switchAnnotationState(false);
        screen->keyboard()->hide();
    }
}

TEST_F(MirroringScreen, AStallIsMaskedRestartedOnceAndGivenUpOnceAtSixteenSeconds) {
    build(mirroringscreen::makeClip(640, 360, 2));
    open();
    ASSERT_TRUE(waitForPictures(2));
    ASSERT_TRUE(fake->waitForClipSent(10s));
    fake->pause();  // the display stalls: the restarted stream sends nothing either
    const double last = service->lastDataArrivingTime();  // the test's clock: every unit came "at" 1000
    auto observer = closeObserver();
    const size_t starts = fake->startRequests();

    tickAt(last + 2.9);
    EXPECT_FALSE(screen->maskHud());
    tickAt(last + 3.1);  // the first tick past 3 s: the mask, and one restart
    EXPECT_TRUE(screen->maskHud());
    EXPECT_TRUE(screen->serivceHasRestarted());
    EXPECT_TRUE(waitFor([&] { return fake->startRequests() == starts + 1; }));
    // The display is asked again, and stays silent.
    for (double t : {4.0, 8.0, 15.9}) tickAt(last + t);
    EXPECT_EQ(fake->startRequests(), starts + 1);
    EXPECT_TRUE(closeReasons.empty());
    EXPECT_TRUE(screen->maskHud());

    // 16.0 gives up: the app's close (0), then the heartbeat-lost close (3); later ticks until 20 s do
    // nothing more.
    tickAt(last + 16.0);
    EXPECT_EQ(closeReasons, (std::vector<int>{0, 3}));
    EXPECT_FALSE(screen->maskHud());
    for (double t = 16.5; t <= 20.0; t += 0.5) tickAt(last + t);
    EXPECT_EQ(closeReasons, (std::vector<int>{0, 3}));
    const auto records = analyticsRecords();
    EXPECT_EQ(std::count(records.begin(), records.end(), "event mirroring_data_delayed_timeout"), 1);
}

// A display whose stream connections begin with an access unit delimiter (or anything else) before a
// parameter set declaring pictures past the bound: nothing of its restarted connections counts as the
// stream, so the screen handles it as any stall: one restart, then the connection given up with the
// lost-connection notice, 16 s on the test's clock after the stream began.
TEST_F(MirroringScreen, ARefusedStreamIsGivenUpAsAnyStallWhateverComesBeforeItsParameterSet) {
    kvtest::StreamGenerator::Clip clip;
    auto units = kvtest::streamDeclaring({.widthInMacroblocks = 1000, .heightInMapUnits = 1000});
    units.insert(units.begin(), kvtest::accessUnitDelimiter());
    clip.bytes = kvtest::joined(units);
    clip.frameEnds = {clip.bytes.size()};
    build(clip);
    const double begun = clock.load();  // the watchdog counts from the start of the stream
    open();
    ASSERT_TRUE(waitFor([&] { return service->isStreamRefused(); }));
    auto observer = closeObserver();
    const size_t starts = fake->startRequests();
    double givenUpAfter = 0;
    for (double t = 1; t <= 30 && closeReasons.empty(); t += 1) {
        tickAt(begun + t);
        if (!closeReasons.empty()) givenUpAfter = t;
        if (screen->serivceHasRestarted() && service->refusedStreamConnectionCount() == 0) {
            // Restarted: the display is asked again, and its new connection is closed at once, before the
            // clock moves on.
            ASSERT_TRUE(waitFor([&] { return service->refusedStreamConnectionCount() == 1; }));
        }
    }
    EXPECT_EQ(closeReasons, (std::vector<int>{0, 3}));
    EXPECT_EQ(givenUpAfter, 16.0);
    EXPECT_EQ(fake->startRequests(), starts + 1);  // one restart
    EXPECT_FALSE(screen->maskHud());
    EXPECT_EQ(decoder->decodedPictureCount(), 0u);
}

TEST_F(MirroringScreen, AStreamBackAfterARestartTakesTheMaskOffAndALaterStallRestartsAgain) {
    const auto clip = mirroringscreen::makeClip(640, 360, 2);
    const uint64_t clipUnits = mirroringscreen::unitsIn(clip);
    build(clip);
    open();
    ASSERT_TRUE(waitForPictures(2));
    ASSERT_TRUE(waitFor([&] { return service->unitCount() == clipUnits; }));
    const size_t starts = fake->startRequests();
    double last = service->lastDataArrivingTime();
    tickAt(last + 3.5);
    ASSERT_TRUE(screen->maskHud());
    ASSERT_TRUE(waitFor([&] { return fake->startRequests() == starts + 1; }));
    // Data again ("now" on the test's clock): back to normal at the next tick. The whole restarted clip
    // must be in before the clock moves on, or a late unit would count as data at the later time.
    ASSERT_TRUE(waitFor([&] { return service->unitCount() == 2 * clipUnits; }));
    last = service->lastDataArrivingTime();
    ASSERT_EQ(last, clock.load());
    tickAt(last + 0.5);
    EXPECT_FALSE(screen->maskHud());
    EXPECT_FALSE(screen->serivceHasRestarted());
    tickAt(last + 3.5);
    EXPECT_TRUE(screen->maskHud());
    EXPECT_TRUE(waitFor([&] { return fake->startRequests() == starts + 2; }));
}

TEST_F(MirroringScreen, StallsOfAScreenThatIsNotOnTopAreNotItsBusiness) {
    build(mirroringscreen::makeClip(320, 240, 1));
    open();
    ASSERT_TRUE(waitForPictures(1));
    auto observer = closeObserver();
    nav->naviToMainLauncherView();
    advance(platform::ui::kTransitionDuration);
    ASSERT_FALSE(screen->isOnTop());
    // A watchdog tick that was already on its way, and the app coming back to the foreground.
    center.post(KVMirroringServiceDataStreamDelayedNotification, nlohmann::json{{"delay", 17.0}});
    const size_t starts = fake->startRequests();
    center.post(platform::system::kApplicationWillEnterForegroundNotification);
    manager->sequenceQueue().sync([] {});
    EXPECT_FALSE(screen->maskHud());
    EXPECT_FALSE(screen->serivceHasRestarted());
    EXPECT_TRUE(closeReasons.empty());
    EXPECT_EQ(fake->startRequests(), starts);
    EXPECT_FALSE(manager->mirroring());
}

TEST_F(MirroringScreen, PinchZoomsWithinLimitsAndTwoFingersPanThePicture) {
    openShowing();
    auto& touch = *screen->touchScreen();
    screen->pinchOnTouchScreen(touch, 1, 1.0);
    screen->pinchOnTouchScreen(touch, 2, 3.0);
    EXPECT_DOUBLE_EQ(renderer->scale(), 2.5);
    screen->pinchOnTouchScreen(touch, 3, 0.2);
    EXPECT_DOUBLE_EQ(renderer->scale(), 1.0);
    screen->pinchOnTouchScreen(touch, 1, 1.0);
    screen->pinchOnTouchScreen(touch, 3, 2.0);
    // Zoomed in, a small pan to the right moves the picture right.
    const Point before = renderer->offset();
    screen->panOnTouchScreen(touch, 1, 2, {500, 400});
    screen->panOnTouchScreen(touch, 2, 2, {505, 400});
    EXPECT_GT(renderer->offset().x, before.x);
    // A fingertip's zoomed touch still lands on the picture pixel under it.
    mark();
    input->tap(onPicture(960, 540));
    input->wait(0.5);
    auto taps = inputBodies(2);
    ASSERT_EQ(taps.size(), 2u);
    EXPECT_EQ(taps[0][0], 0xA1);
    EXPECT_NEAR((taps[0][1] << 8 | taps[0][2]), 32768, 64);
}

TEST_F(MirroringScreen, AnnotationFromTheMenuDrawsIsInTheScreenshotAndShowsTheDisplaysStrokes) {
    openShowing();
    engines->answerAnnotationMode();
    mark();
    chooseRow(0);
    ASSERT_TRUE(screen->inAnnotationMode());
    auto layer = screen->localAnnotationView();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->superview(), screen->view());
    EXPECT_EQ(noticeText(screen->view()), localized("kv_mirroring_annotation_tips"));
    EXPECT_EQ(defaults.integer("MirroringAnnotationTips"), 1);
    EXPECT_FALSE(since([](const Message& m) { return m.isJson(6, 0); }, 1).empty());
    advance(3);

    // The finger draws a red line across the blue and yellow quarters; the display gets the points.
    mark();
    input->down(1, onPicture(400, 800));
    for (int x = 450; x <= 1400; x += 50) input->move(1, onPicture(x, 800));
    input->up(1, onPicture(1400, 800));
    EXPECT_GE(since(kvtest::FakeDisplayEngines::isPoint, 10).size(), 10u);
    const Point mid = onPicture(900, 800);
    EXPECT_TRUE(isReddish(window->render(1).pixel(static_cast<int>(mid.x), static_cast<int>(mid.y))));

    // The screenshot row saves the screen with the ink to the album.
    chooseRow(screen->menuRows().screenshot);
    ASSERT_TRUE(waitFor([&] { return noticeText(screen->view()) == localized("screenshot_success"); }));
    std::vector<std::filesystem::path> saved;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() / "Pictures" / "Kavelin"))
        saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    auto picture = Image::fromFile(saved[0].string());
    ASSERT_TRUE(picture);
    const double s = picture->width() / window->bounds().width();
    EXPECT_TRUE(isReddish(picture->pixel(static_cast<int>(mid.x * s), static_cast<int>(mid.y * s))));
    ASSERT_TRUE(picture->writePNG(kvtest::renderPath("mirroring-screenshot")));

    // The display's own stroke, down the picture at a quarter of its width.
    layer->setPenColor(KVMirroringViewController::bluePenColor());
    deliver([&] { return engines->sendStroke(0xD1, 16384, 8000); });
    for (uint16_t y = 12000; y <= 56000; y += 4000) deliver([&] { return engines->sendStroke(0xD2, 16384, y); });
    deliver([&] { return engines->sendStroke(0xD3, 16384, 56000); });
    const Point onLayer = layer->translateWithPX(16384, 32768);
    const auto ink = layer->bitmapImage().pixel(static_cast<int>(onLayer.x), static_cast<int>(onLayer.y));
    EXPECT_GT(ink[3], 200);
    EXPECT_GT(ink[2], 200);

    // The display ends annotation: the layer goes, the row is deselected and its icon is the red pen's.
    screen->blueButtonDidClicked(*std::make_shared<platform::ui::Button>());
    ASSERT_EQ(menu->menuArray()[0]->iconImage(), Image::named(KVMirroringViewController::kAnnotationBlueImage));
    deliver([&] { return engines->sendAnnotationState(nlohmann::json("off")); });
    EXPECT_FALSE(screen->inAnnotationMode());
    EXPECT_FALSE(layer->superview());
    EXPECT_FALSE(menu->menuArray()[0]->isSelected());
    EXPECT_EQ(menu->menuArray()[0]->iconImage(), Image::named(KVMirroringViewController::kAnnotationRedImage));
}

TEST_F(MirroringScreen, TheLongPressTipIsShownOnTheFirstTwoEntriesOnly) {
    build(mirroringscreen::makeClip(320, 240, 1));
    open();
    for (int entry = 1; entry <= 3; ++entry) {
        SCOPED_TRACE(entry);
        chooseRow(0);
        ASSERT_TRUE(screen->inAnnotationMode());
        EXPECT_EQ(noticeText(screen->view()) == localized("kv_mirroring_annotation_tips"), entry <= 2);
        EXPECT_EQ(defaults.integer("MirroringAnnotationTips"), std::min(entry, 2));
        advance(3);
        chooseRow(0);  // tapped again: off
        EXPECT_FALSE(screen->inAnnotationMode());
    }
}

TEST_F(MirroringScreen, OpenedInAnnotationModeUnderTheLockStartsAnnotationAtTheNextUnlockedAppearance) {
    build(mirroringscreen::makeClip(320, 240, 1));
    openLauncher();
    auto reportLock = [&](bool locked) {
        std::atomic<bool> posted{false};
        auto observer = center.addObserver(KVNodeManagerRemoteNodeStateDidChangeNotification,
                                           [&](const platform::foundation::Notification&) { posted = true; });
        ASSERT_TRUE(link->sendLocked(locked));
        ASSERT_TRUE(waitFor([&] { return posted.load(); }));
        platform::foundation::RunLoop::main().drain();
    };
    reportLock(true);
    ASSERT_TRUE(nav->isMaskLocked());
    showMirroring(true);
    EXPECT_FALSE(screen->inAnnotationMode());
    EXPECT_TRUE(screen->launchInAnnotationMode());
    EXPECT_FALSE(menu->smallDotView()->superview());
    reportLock(false);
    EXPECT_FALSE(screen->inAnnotationMode());

    // Covered by another screen and shown again.
    nav->pushViewController(std::make_shared<standin::Screen>("over"), true);
    advance(platform::ui::kTransitionDuration);
    engines->answerAnnotationMode();
    mark();
    nav->popViewController(true);
    advance(platform::ui::kTransitionDuration);
    ASSERT_EQ(nav->topViewController(), screen);
    EXPECT_TRUE(screen->inAnnotationMode());
    EXPECT_FALSE(screen->launchInAnnotationMode());
    EXPECT_EQ(screen->localAnnotationView()->currentColor(), KVMirroringViewController::redPenColor());
    EXPECT_TRUE(menu->menuArray()[0]->isSelected());
    EXPECT_FALSE(since([](const Message& m) { return m.isJson(6, 0); }, 1).empty());
}

TEST_F(MirroringScreen, ThePictureTouchesAndAnnotationFollowTheStreamThroughSizeChanges) {
    // 1080p, then 720p, then 4K on one connection.
    build(mirroringscreen::join({mirroringscreen::makeClip(1920, 1080, 2), mirroringscreen::makeClip(1280, 720, 2),
                                 mirroringscreen::makeClip(3840, 2160, 2)}));
    open();
    ASSERT_TRUE(waitForPictures(6));
    EXPECT_EQ(decoder->decodedPictureCount(), 6u);
    manager->sequenceQueue().sync([] {});
    EXPECT_EQ(manager->videoSize(), (platform::graphics::Size{3840, 2160}));
    EXPECT_EQ(nodeManager->connectedNode()->resolution(), (KVNode::Size{3840, 2160}));

    const Image shown = window->render(1);
    const Point topLeft = onPicture(400, 160);
    EXPECT_LT(std::abs(shown.pixel(static_cast<int>(topLeft.x), static_cast<int>(topLeft.y))[0] -
                       kvtest::StreamGenerator::quadrantColour(0).r),
              12);

    mark();
    input->tap(onPicture(960, 540));  // a quarter of the 4K picture
    input->wait(0.5);
    EXPECT_EQ(inputBodies(2), (BytesList{touch(0xA1, 16384, 16383), touch(0xA3, 16384, 16383)}));

    screen->switchAnnotationState(true);
    auto layer = screen->localAnnotationView();
    EXPECT_EQ(layer->remoteResolution(), (platform::graphics::Size{3840, 2160}));
    deliver([&] { return engines->sendStroke(0xD1, 49152, 49152); });
    deliver([&] { return engines->sendStroke(0xD3, 49152, 49152); });
    const Point dot = layer->translateWithPX(49152, 49152);
    const Point expected = layer->convertPointFrom(onPicture(2880, 1620), nullptr);
    EXPECT_NEAR(dot.x, expected.x, 1);
    EXPECT_NEAR(dot.y, expected.y, 1);
    EXPECT_GT(layer->bitmapImage().pixel(static_cast<int>(dot.x), static_cast<int>(dot.y))[3], 0);
}

// The screen as a person sees it: the display's picture with the menu's dot, the menu open over the
// dimmed picture, and annotation with a green stroke and the colour panel up.
TEST_F(MirroringScreen, RendersForAPerson) {
    Application::shared().setScreen({1024, 768}, 2.0);
    window->setFrame(Application::shared().screenBounds());
    openShowing();
    advance(1);
    window->layoutPass();
    const Image shown = window->render();
    ASSERT_TRUE(shown.writePNG(kvtest::renderPath("mirroring")));
    // The picture's quadrants where the display has them, black bands above and below (16:9 on 4:3),
    // the dot whole at the right edge.
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const Point at = onPicture(quadrant % 2 ? 1700 : 200, quadrant / 2 ? 1000 : 80);
        const auto colour = kvtest::StreamGenerator::quadrantColour(quadrant);
        EXPECT_TRUE(kvtest::showsColour(shown, at, platform::graphics::Color::rgb255(colour.r, colour.g, colour.b), 16))
            << "quadrant " << quadrant;
    }
    EXPECT_TRUE(kvtest::showsColour(shown, {512, 20}, platform::graphics::Color::black(), 0));
    EXPECT_TRUE(kvtest::liesInside(*menu->smallDotView(), window->bounds()));
    EXPECT_EQ(kvtest::frameInWindow(*menu->smallDotView()).maxX(), 1024);

    menu->showMainView(false);
    input->wait(1.0);
    const Image withMenu = window->render();
    ASSERT_TRUE(withMenu.writePNG(kvtest::renderPath("mirroring-menu")));
    // Every row's title whole inside the panel, over the picture dimmed by the backdrop.
    const auto panel = kvtest::frameInWindow(*menu->mainView());
    EXPECT_TRUE(window->bounds().contains(panel));
    const auto list = menu->menuListView();
    size_t titles = 0;
    EXPECT_TRUE(kvtest::labelsShownWhole(*menu->mainView(), panel, &titles));
    EXPECT_EQ(titles, static_cast<size_t>(list->numberOfRows(0)));
    const Point topLeft = onPicture(200, 80);
    const auto lit = kvtest::colourAt(shown, topLeft), dim = kvtest::colourAt(withMenu, topLeft);
    EXPECT_LT(dim[0] + dim[1] + dim[2], (lit[0] + lit[1] + lit[2]) / 2);

    // Annotation: the menu's first row, a stroke in green, and the colour panel opened by a long press.
    chooseRow(0);
    advance(3);
    screen->greenButtonDidClicked(*std::make_shared<platform::ui::Button>());
    input->down(1, onPicture(300, 700));
    for (int i = 1; i <= 20; ++i) input->move(1, onPicture(300 + i * 60, 700 - (i % 5) * 40));
    input->up(1, onPicture(1500, 700));
    menu->showMainView(false);
    input->wait(1.0);
    const auto row = list->convertRectTo(list->rectForRow({0, 0}), nullptr);
    input->down(1, {row.midX(), row.midY()});
    input->wait(KVControlMenu::kLongPressDuration + 0.2);
    input->up(1, {row.midX(), row.midY()});
    input->wait(1.0);
    EXPECT_TRUE(menu->isLongPressed());
    const Image annotating = window->render();
    ASSERT_TRUE(annotating.writePNG(kvtest::renderPath("mirroring-annotation")));
    // The green stroke where the finger went (under the backdrop: 30 % of the pen's green), and the
    // four colour buttons whole, left of the panel, the red one in the pen's red.
    const platform::graphics::Color dimmedGreen(0.3 * 192 / 255.0, 0.3, 0);
    EXPECT_TRUE(kvtest::showsColour(annotating, onPicture(300, 700), dimmedGreen, 12));
    EXPECT_GT(kvtest::pixelsOfColour(annotating, window->bounds(), dimmedGreen, 12), 2000u);
    const auto colours = menu->annotationButtonView();
    EXPECT_TRUE(kvtest::liesInside(*colours, window->bounds()));
    EXPECT_LE(kvtest::frameInWindow(*colours).maxX(), panel.minX() + 1);
    ASSERT_EQ(colours->subviews().size(), 4u);
    for (const auto& button : colours->subviews())
        EXPECT_TRUE(kvtest::frameInWindow(*colours).contains(kvtest::frameInWindow(*button)));
    EXPECT_TRUE(kvtest::showsColour(annotating, kvtest::frameInWindow(*colours->subviews()[0]).center(),
                                    platform::graphics::Color::red(), 8));
}

TEST_F(MirroringScreen, LeavingBeforeTheDisplaysSizeIsKnownStartsNothing) {
    build(mirroringscreen::makeClip(320, 240, 1));
    fake->setAnswersSize(false);
    open();
    ASSERT_TRUE(waitFor([&] { return fake->sizeRequests() == 1; }));
    nav->naviToMainLauncherView();  // the stop cancels the waiting prepare
    advance(platform::ui::kTransitionDuration);
    manager->sequenceQueue().sync([] {});
    EXPECT_FALSE(manager->serviceReady());
    EXPECT_FALSE(service->listening());
    EXPECT_FALSE(manager->mirroring());
    EXPECT_EQ(fake->startRequests(), 0u);
    EXPECT_FALSE(screen->maskHud());
}

TEST_F(MirroringScreen, AScreenshotTheAlbumRefusesSaysWhy) {
    openShowing();
    library->setAccessDenied(platform::photos::PhotoLibraryAccessUserDeniedError);
    chooseRow(screen->menuRows().screenshot);
    ASSERT_TRUE(waitFor([&] { return !noticeText(screen->view()).empty(); }));
    const std::string text = noticeText(screen->view());
    const std::string format = localized("screenshot_fail");
    EXPECT_EQ(text.substr(0, format.find("%s")), format.substr(0, format.find("%s")));
    EXPECT_GT(text.size(), format.size() - 2);  // the reason is in it
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Pictures" / "Kavelin"));
}
