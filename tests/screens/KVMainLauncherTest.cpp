#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "ScreensTestSupport.h"
#include "StandInScreens.h"
#include "platform/ui/AlertView.h"
#include "screens/navigation/KVLauncherTileButton.h"
#include "screens/navigation/KVMainLauncherView.h"
#include "screens/navigation/KVMainLauncherViewController.h"
#include "screens/navigation/KVNavigationController.h"
#include "support/PictureChecks.h"
#include "support/RenderPath.h"

using platform::graphics::Image;
using platform::graphics::Point;
using platform::ui::kTransitionDuration;
using platform::ui::View;
using namespace std::chrono_literals;

namespace {

class Launcher : public screentest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        registerStoryboard();
        board.registerScreen("KVNodeListViewController", [] { return std::make_unique<standin::Screen>("list"); });
        standin::registerStandIn<standin::Mirroring>(board, "KVMirroringViewController", "KVMirroringViewController");
        standin::registerStandIn<standin::TouchPad>(board, "KVTouchPadViewController", "KVTouchPadViewController");
        standin::registerStandIn<standin::Settings>(board, "KVSettingViewController", "KVSettingViewController");
        standin::registerStandIn<standin::Photos>(board, "KVImagesViewController", "KVAssetsGroupViewController");
        nav = std::dynamic_pointer_cast<KVNavigationController>(board.instantiateInitial());
        ASSERT_TRUE(nav);
        window->setRootViewController(nav);
        // The node carries the fake display's bound address, so a message the launcher sends on
        // disconnect reaches that display, as the OK test waits to see.
        nodeManager->setConnectedNode(std::make_shared<KVNode>("Display", "DISPLAY-UID", display.bindAddress()));
        nav->naviToDefaultLaunchMode();
        // Advancing by one transition lets the push finish before topViewController is read.
        advance(kTransitionDuration);
        launcher = std::dynamic_pointer_cast<KVMainLauncherViewController>(nav->topViewController());
        ASSERT_TRUE(launcher);
    }

    std::string topName() const {
        auto screen = std::dynamic_pointer_cast<standin::Screen>(nav->topViewController());
        if (screen) return screen->name();
        if (std::dynamic_pointer_cast<KVMainLauncherViewController>(nav->topViewController())) return "launcher";
        return KVScreenClasses::className(nav->topViewController().get());
    }
    // The centre of the view's bounds is converted into window coordinates (nullptr target), the
    // space the input taps use.
    static Point centerInWindow(const View& view) { return view.convertPointTo(view.bounds().center(), nullptr); }
    std::shared_ptr<KVMainLauncherView> launcherView() const {
        return std::dynamic_pointer_cast<KVMainLauncherView>(launcher->view());
    }
    void tapDisconnect() { input->tap(centerInWindow(*launcher->disconnectButton())); }
    // A failed ASSERT here returns from this helper only, and the calling test goes on.
    void tapAlertButton(long index) {
        auto alert = launcher->disconnectAlertView();
        ASSERT_TRUE(alert && alert->isVisible());
        window->layoutPass();  // the buttons are made when the alert is laid out
        // The index is checked against the buttons before it is used to pick one.
        ASSERT_GT(alert->buttons().size(), static_cast<size_t>(index));
        input->tap(centerInWindow(*alert->buttons()[static_cast<size_t>(index)]));
    }
    // Each call searches a fresh copy of the records and matches whole strings only.
    bool hasRecord(const std::string& record) const {
        auto records = analyticsRecords();
        return std::find(records.begin(), records.end(), record) != records.end();
    }

    std::shared_ptr<KVNavigationController> nav;
    std::shared_ptr<KVMainLauncherViewController> launcher;
};

}  // namespace

// The cases trace the bands the chooser must keep. 0, NaN and any negative value give signal_3, an
// interval above 0 and below 10 gives signal_4, 10 up to 29.9 gives signal_2, and 30 or more,
// infinity included, gives signal_1.
TEST(LauncherSignal, PicksThePictureByTheTimeSinceTheDisplayWasHeard) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> cases[] = {
        {0, "toolbar_signal_3.png"},    {0.001, "toolbar_signal_4.png"}, {9.9, "toolbar_signal_4.png"},
        {10, "toolbar_signal_2.png"},   {29.9, "toolbar_signal_2.png"},  {30, "toolbar_signal_1.png"},
        {1e9, "toolbar_signal_1.png"},  {inf, "toolbar_signal_1.png"},   {nan, "toolbar_signal_3.png"},
        {-1, "toolbar_signal_3.png"},   {-inf, "toolbar_signal_3.png"},
    };
    // The streamed seconds name the failing case in the output.
    for (const auto& [seconds, name] : cases)
        EXPECT_EQ(KVMainLauncherViewController::signalImageNameForInterval(seconds), name) << seconds;
}

TEST_F(Launcher, SetsItsTextsAndRecordsItsPage) {
    EXPECT_EQ(launcher->remoteDesktopLabel()->text(), localized("kv_mainlauncher_remote_desktop"));
    EXPECT_EQ(launcher->touchpadLabel()->text(), localized("kv_mainlauncher_touchpad"));
    EXPECT_EQ(launcher->coursewareLabel()->text(), localized("kv_mainlauncher_slide_show"));
    EXPECT_EQ(launcher->cameraLabel()->text(), localized("kv_control_menu_camera"));
    EXPECT_EQ(launcher->uploadButton()->currentTitle(), localized("kv_mainlauncher_upload_file"));
    EXPECT_EQ(launcher->disconnectButton()->currentTitle(), localized("kv_mainlauncher_break"));
    EXPECT_EQ(launcher->signalLabel()->text(), localized("kv_mainlauncher_signal"));
    // The disconnect title may shrink to 60 % of its size to fit the button.
    EXPECT_EQ(launcher->disconnectButton()->titleLabel()->minimumScaleFactor(), 0.6);
    EXPECT_TRUE(platform::ui::Application::shared().isStatusBarHidden());
    EXPECT_TRUE(hasRecord("page_begin KVMainLauncherViewController"));
    EXPECT_TRUE(hasRecord("event mainlauncher_enter_page"));
    // The confirmation is made only on the first Disconnect tap, so none exists yet.
    EXPECT_EQ(nullptr, launcher->disconnectAlertView());
}

TEST_F(Launcher, TilesAndSettingsOpenTheirScreensAndCountTheTap) {
    struct Case {
        size_t tile;  // tiles left to right; 5: the settings button
        const char* screen;
        const char* event;
    };
    const Case cases[] = {
        {0, "mirroring", "event mainlauncher_click_remote_desktop"},
        {1, "touchpad", "event mainlauncher_click_touchpad"},
        {2, "KVPPTModeViewController", "event mainlauncher_click_courseware"},
        {3, "OVCameraViewController", "event mainlauncher_click_mobile_camera"},
        {4, "photos", "event mainlauncher_click_file_upload"},
        {5, "settings", "event mainlauncher_click_setting"},
    };
    // Each case starts from the launcher: the pop at the end of the loop restores it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        const auto view = launcherView();
        // The reference is bound to whichever view the case names, one of the five tiles or the
        // settings button.
        const auto& target = c.tile < 5 ? view->tiles()[c.tile] : view->settingButton();
        input->tap(centerInWindow(*target));
        advance(kTransitionDuration);
        EXPECT_EQ(topName(), c.screen);
        EXPECT_TRUE(hasRecord(c.event));
        // The mirroring tile must open its screen with annotation mode explicitly off, not merely
        // unset.
        if (c.screen == std::string("mirroring")) {
            auto mirroring = std::dynamic_pointer_cast<standin::Mirroring>(nav->topViewController());
            EXPECT_EQ(std::optional<bool>(false), mirroring->annotationMode);
        }
        // The animation-free pop runs only when the tap left another screen on top, and the
        // advance lets the stack settle before the next case.
        if (nav->topViewController() != launcher) {
            nav->popToViewController(launcher.get(), false);
            advance(kTransitionDuration);
        }
    }
}

TEST_F(Launcher, CancelKeepsTheConnectionAndOkReturnsToTheListAndCloses) {
    tapDisconnect();
    EXPECT_TRUE(hasRecord("event mainlauncher_click_disconnect"));
    auto alert = launcher->disconnectAlertView();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), localized("kv_mainlauncher_exit_tips"));
    EXPECT_EQ(alert->buttonTitle(0), localized("kv_common_cancel"));
    EXPECT_EQ(alert->buttonTitle(1), localized("kv_common_ok"));
    tapAlertButton(0);
    EXPECT_FALSE(alert->isVisible());
    // Cancel only hides the confirmation: the node stays connected and the launcher stays on top.
    EXPECT_TRUE(nodeManager->connectedNode());
    EXPECT_EQ(topName(), "launcher");

    // The second tap shows the same confirmation.
    tapDisconnect();
    // The second Disconnect reuses the same alert object instead of building a new one.
    EXPECT_EQ(launcher->disconnectAlertView(), alert);
    tapAlertButton(1);
    advance(kTransitionDuration);
    EXPECT_EQ(nullptr, nodeManager->connectedNode());
    EXPECT_EQ(topName(), "list");
    // OK must also send the display a message matching isJson(1, 3). The test waits up to 10 s for
    // it.
    EXPECT_TRUE(display.waitForMessage([](const kvtest::FakeDisplay::Message& m) { return m.isJson(1, 3); }, 10s));
}

TEST_F(Launcher, LeavingWithTheConfirmationUpDismissesItAndKeepsTheConnection) {
    tapDisconnect();
    auto alert = launcher->disconnectAlertView();
    ASSERT_TRUE(alert && alert->isVisible());
    // The route is taken while the confirmation is still visible. That is the case where leaving
    // must take it off the window.
    nav->naviToTouchPadView();
    advance(kTransitionDuration);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(nullptr, alert->superview());
    // The launcher drops its reference, so the next Disconnect would build a fresh confirmation.
    EXPECT_EQ(nullptr, launcher->disconnectAlertView());
    EXPECT_TRUE(nodeManager->connectedNode());
    EXPECT_EQ(topName(), "touchpad");
    // Leaving the launcher records the end of its page.
    EXPECT_TRUE(hasRecord("page_end KVMainLauncherViewController"));
}

// An answered confirmation stays with the launcher while another screen is on top: coming back, the
// disconnect button shows the same one.
TEST_F(Launcher, AnAnsweredConfirmationIsKeptWhileTheLauncherIsAway) {
    tapDisconnect();
    auto alert = launcher->disconnectAlertView();
    tapAlertButton(0);
    // The alert must be hidden before the launcher is left, so this covers the answered case and
    // not the visible one tested above.
    ASSERT_FALSE(alert->isVisible());
    nav->naviToTouchPadView();
    advance(kTransitionDuration);
    EXPECT_EQ(launcher->disconnectAlertView(), alert);
    nav->popToViewController(launcher.get(), false);
    advance(kTransitionDuration);
    tapDisconnect();
    EXPECT_EQ(launcher->disconnectAlertView(), alert);
    EXPECT_TRUE(alert->isVisible());
}

// Disconnect, Cancel, and Disconnect again while the confirmation fades out (0.2 s): the end of the first
// fade leaves the confirmation shown again on the screen, and it answers. Taken off while it still
// counted as shown, it would leave every later Disconnect showing nothing until the launcher was left.
TEST_F(Launcher, AConfirmationShownAgainWhileItFadesOutStaysAndWorks) {
    tapDisconnect();
    auto alert = launcher->disconnectAlertView();
    tapAlertButton(0);
    advance(0.1 - 0.05);  // the tap holds 0.05 s: Disconnect lands 0.1 s into the fade
    tapDisconnect();
    // One second is well past the 0.2 s fade, so the first fade's completion has run by the time
    // of the checks.
    advance(1);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->superview(), window);
    // Full presentation alpha shows that the second showing won over the fade.
    EXPECT_EQ(alert->presentationAlpha(), 1.0);

    // It works, and later Disconnects show it.
    tapAlertButton(0);
    advance(1);
    // After a fade that nothing interrupts, the alert does leave the window, while the launcher
    // keeps it for the next Disconnect.
    EXPECT_EQ(nullptr, alert->superview());
    EXPECT_TRUE(nodeManager->connectedNode());
    tapDisconnect();
    EXPECT_EQ(launcher->disconnectAlertView(), alert);
    EXPECT_EQ(alert->superview(), window);
    tapAlertButton(1);
    advance(kTransitionDuration);
    EXPECT_EQ(nullptr, nodeManager->connectedNode());
    EXPECT_EQ(topName(), "list");
}

TEST_F(Launcher, HearsTheHeartbeatOnlyWhileOnTopAndShowsItFromAnyThread) {
    EXPECT_EQ(nodeManager->heartbeatDelegate(), launcher);
    // The report comes from a separate thread that is joined at once, and the picture change is
    // awaited with waitFor. 45 s is 30 or more, so signal_1 is expected.
    std::thread([&] { nodeManager->heartbeatDelegate()->didGetCurrentHeartbeatTimeInterval(45); }).join();
    ASSERT_TRUE(waitFor([&] { return launcher->signalImageView()->image() == Image::named("toolbar_signal_1.png"); }));
    ASSERT_NE(nullptr, launcher->signalImageView()->image());

    // A control screen on top: no reports; the icon keeps its picture.
    nav->naviToTouchPadView();
    advance(kTransitionDuration);
    // With a control screen on top, the node manager has no heartbeat delegate, so reports stop
    // reaching the launcher.
    EXPECT_EQ(nullptr, nodeManager->heartbeatDelegate());
    EXPECT_EQ(launcher->signalImageView()->image(), Image::named("toolbar_signal_1.png"));

    // Home again: the reports resume.
    nav->popToViewController(nav->getMainLauncherController().get(), true);
    advance(kTransitionDuration);
    EXPECT_EQ(nodeManager->heartbeatDelegate(), launcher);
    // An interval from just now is small and positive, which falls in the signal_4 band.
    nodeManager->doHeartbeat();  // the display was heard from just now
    ASSERT_TRUE(waitFor([&] { return launcher->signalImageView()->image() == Image::named("toolbar_signal_4.png"); }));
}

TEST_F(Launcher, RendersTilesBarsAndTheConfirmation) {
    // 15 s lies between 10 and 30, so the expected picture is signal_2.
    launcher->didGetCurrentHeartbeatTimeInterval(15);
    ASSERT_TRUE(waitFor([&] { return launcher->signalImageView()->image() == Image::named("toolbar_signal_2.png"); }));
    ASSERT_TRUE(window->render(2).writePNG(kvtest::renderPath("launcher")));
    // Every caption fits its tile.
    for (const auto& label : {launcher->remoteDesktopLabel(), launcher->touchpadLabel(), launcher->coursewareLabel(),
                              launcher->cameraLabel(), launcher->uploadButton()->titleLabel()})
        EXPECT_EQ(label->displayedLines(), std::vector<std::string>{label->text()});

    // The confirmation: a light box in the middle with the question and both buttons whole, over the
    // launcher dimmed behind it.
    const auto tile = kvtest::frameInWindow(*launcherView()->tiles()[0]).center();
    // The first tile's centre is sampled before and after the confirmation to measure the dimming.
    const auto before = kvtest::colourAt(window->render(2), tile);
    tapDisconnect();
    // The layout pass creates the alert's buttons, which showsAlertWhole needs.
    window->layoutPass();
    const auto confirm = window->render(2);
    ASSERT_TRUE(confirm.writePNG(kvtest::renderPath("launcher-confirm")));
    EXPECT_TRUE(kvtest::showsAlertWhole(confirm, *launcher->disconnectAlertView()));
    const auto after = kvtest::colourAt(confirm, tile);
    // The summed channels at the tile must fall below three quarters of their value before. For
    // example, a sum of 600 before must be under 450 after.
    EXPECT_LT(after[0] + after[1] + after[2], (before[0] + before[1] + before[2]) * 3 / 4) << "dimmed behind";
}

// The upload tile's caption is its button's title, the others' are labels of the screen: all are set up
// alike, and given the same word every tile draws it the same, stroke for stroke.
TEST_F(Launcher, EveryTileDrawsItsCaptionAsTheOthersDo) {
    const auto title = launcher->uploadButton()->titleLabel();
    const std::shared_ptr<platform::ui::Label> captions[] = {
        launcher->remoteDesktopLabel(), launcher->touchpadLabel(), launcher->coursewareLabel(),
        launcher->cameraLabel(), title};
    const std::string word = launcher->uploadButton()->currentTitle();
    for (const auto& caption : captions) {
        SCOPED_TRACE(caption->text());
        // Each caption's text attributes are compared with the upload title's. The title's own
        // entry matches itself trivially.
        EXPECT_EQ(caption->font(), title->font());
        EXPECT_EQ(caption->textColor(), title->textColor());
        EXPECT_EQ(caption->textAlignment(), title->textAlignment());
        EXPECT_EQ(caption->numberOfLines(), title->numberOfLines());
        EXPECT_EQ(caption->adjustsFontSizeToFitWidth(), title->adjustsFontSizeToFitWidth());
        EXPECT_EQ(caption->minimumScaleFactor(), title->minimumScaleFactor());
        // Every label except the title is given the upload word, so all five tiles draw the same
        // text.
        if (caption != title) caption->setText(word);
    }
    window->layoutPass();
    const auto picture = window->render(2);
    ASSERT_TRUE(picture.writePNG(kvtest::renderPath("launcher-same-captions")));
    // The tiles stand on whole points, so their captions fall on the same pixels of each tile.
    auto captionArea = [&](size_t tile) {
        const auto button = std::dynamic_pointer_cast<KVLauncherTileButton>(launcherView()->tiles()[tile]);
        return button->convertRectTo(button->captionFrame(), nullptr);
    };
    const auto first = captionArea(0);
    // More than four distinct colours in the first caption area shows that text was actually drawn
    // there.
    EXPECT_GT(kvtest::coloursIn(picture, first), 4u) << "the word is drawn";
    // Tile 0 is the reference. Tiles 1 to 4 must have caption areas of the same size that differ
    // from it by at most 2 under largestDifference.
    for (size_t tile = 1; tile < std::size(captions); ++tile) {
        const auto area = captionArea(tile);
        ASSERT_EQ(area.size, first.size);
        const int worst = kvtest::largestDifference(picture, first, area);
        EXPECT_LE(worst, 2) << "tile " << tile << " draws the word differently";
    }
}

TEST_F(Launcher, FitsAPhoneScreenAsTheWindowsRoot) {
    auto& app = platform::ui::Application::shared();
    app.setDeviceKind(platform::ui::DeviceKind::Phone);
    // A 568 by 320 point screen at scale 2, set on the shared application.
    app.setScreen({568, 320}, 2.0);
    auto phoneWindow = std::make_shared<platform::ui::Window>();
    phoneWindow->makeKeyAndVisible();
    // The launcher is built directly from env instead of the storyboard and becomes the new
    // window's root. The check below shows that this setup alone makes it the heartbeat delegate.
    auto screen = std::make_shared<KVMainLauncherViewController>(env);
    phoneWindow->setRootViewController(screen);
    phoneWindow->layoutPass();
    EXPECT_EQ(nodeManager->heartbeatDelegate(), screen);
    ASSERT_TRUE(phoneWindow->render(2).writePNG(kvtest::renderPath("launcher-phone")));
    auto view = std::dynamic_pointer_cast<KVMainLauncherView>(screen->view());
    const auto bounds = view->bounds();
    for (const auto& tile : view->tiles()) EXPECT_TRUE(bounds.contains(tile->frame())) << tile->frame().toString();
    // The disconnect button's bounds are converted into the launcher view's coordinates, so they
    // can be tested against that view's bounds.
    EXPECT_TRUE(bounds.contains(screen->disconnectButton()->convertRectTo(screen->disconnectButton()->bounds(), view.get())));
    for (const auto& label : {screen->remoteDesktopLabel(), screen->touchpadLabel(), screen->coursewareLabel(),
                              screen->cameraLabel(), screen->uploadButton()->titleLabel()})
        EXPECT_EQ(label->displayedLines(), std::vector<std::string>{label->text()});
}
