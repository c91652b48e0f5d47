#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "RemoteShowTestSupport.h"
#include "platform/graphics/Image.h"
#include "screens/KVArtwork.h"
#include "support/PictureChecks.h"
#include "support/RenderPath.h"

using platform::graphics::Image;
using platform::graphics::Point;
using platform::ui::kTransitionDuration;
using Script = kvtest::FakeDisplayRemoteShows;

namespace {

class WPSScreen : public screentest::RemoteShowScreensTest {
protected:
    // Launcher, then the WPS screen on top, its start sent.
    std::shared_ptr<KVWPSViewController> openWPS() {
        open(&KVNavigationController::naviToMainLauncherView);
        open(&KVNavigationController::naviToWPSShowView);
        auto screen = top<KVWPSViewController>();
        EXPECT_TRUE(screen);
        EXPECT_TRUE(waitForCommand(12));
        return screen;
    }
    bool pictureIs(const std::shared_ptr<KVRemoteShowViewController>& screen, const char* name) const {
        return screen->contentImageView()->image() == Image::named(name);
    }
    // Next, a tap on the picture (next as well), previous: each command goes out from the global queue on
    // a connection of its own, so taps in quick succession may reach the display in either order (a
    // previous on the first page first does nothing). Each tap waits for the one before to arrive.
    void pageNextNextPrevious(const std::shared_ptr<KVRemoteShowViewController>& screen, int64_t prevCmd,
                              int64_t nextCmd) {
        tapView(screen->nextImageView());
        ASSERT_TRUE(waitForCommand(nextCmd, 1));
        tapView(screen->contentImageView());
        ASSERT_TRUE(waitForCommand(nextCmd, 2));
        tapView(screen->prevImageView());
        ASSERT_TRUE(waitForCommand(prevCmd, 1));
    }
};

class WhiteboardScreen : public WPSScreen {
protected:
    std::shared_ptr<KVQuilletViewController> openWhiteboard() {
        open(&KVNavigationController::naviToMainLauncherView);
        open(&KVNavigationController::naviToQuilletShowView);
        auto screen = top<KVQuilletViewController>();
        EXPECT_TRUE(screen);
        EXPECT_TRUE(waitForCommand(9));
        return screen;
    }
};

}  // namespace

// The display opens the document: spinner while waiting, then the file name as the title, the playing
// picture and row 0 ending the show; pages go out, and row 0 stops it.
TEST_F(WPSScreen, StartsPagesAndStopsAgainstTheDisplay) {
    shows->setScript(Script::succeed("a.doc"));
    auto screen = openWPS();
    ASSERT_TRUE(waitFor([&] { return screen->wpsPlaying(); }));
    EXPECT_EQ(countOf(12), 1u);
    EXPECT_EQ(screen->titleLabel()->text(), "a.doc");
    EXPECT_TRUE(pictureIs(screen, "ppt_detailImage_wps.png"));
    EXPECT_FALSE(screen->hud()->isShowing());
    const auto& row0 = screen->controlmenuItemsArray().at(0);
    EXPECT_TRUE(row0->isPlaying());
    EXPECT_EQ(row0->titleString(), localized("kv_control_menu_endshow"));
    EXPECT_EQ(row0->iconImage(), Image::named("controlmenu_finish_playing_enabled.png"));
    EXPECT_EQ(menu->delegate(), screen);
    EXPECT_EQ(menu->menuArray().size(), 3u);

    advance(1);  // the spinner's fade
    pageNextNextPrevious(screen, 14, 15);
    ASSERT_TRUE(waitFor([&] { return shows->state(Remote::WPS).page == 2 && countOf(14) == 1; }));
    EXPECT_EQ(countOf(15), 2u);

    chooseMenuRow(0);
    ASSERT_TRUE(waitForCommand(13));
    EXPECT_FALSE(screen->wpsPlaying());
    EXPECT_EQ(screen->titleLabel()->text(), localized("kv_mainlauncher_slide_show"));
    EXPECT_TRUE(pictureIs(screen, "emptyDetailPage.png"));
    EXPECT_FALSE(row0->isPlaying());
    EXPECT_EQ(row0->titleString(), localized("kv_control_menu_startshow"));
    ASSERT_TRUE(waitFor([&] { return !shows->state(Remote::WPS).running; }));

    // Row 0 again starts it again.
    chooseMenuRow(0);
    ASSERT_TRUE(waitFor([&] { return screen->wpsPlaying(); }));
    EXPECT_EQ(countOf(12), 2u);
    EXPECT_TRUE(analyticsHas("page_begin KVWPSViewController"));
    for (const char* event : {"wps_enter_page", "wps_click_next_page", "wps_tap_center_image", "wps_click_prev_page",
                              "wps_click_end_playing"})
        EXPECT_TRUE(analyticsHas(std::string("event ") + event)) << event;
}

// No answer: after 5 s the spinner goes and the time-out dialog shows; Retry asks again, Cancel goes home.
TEST_F(WPSScreen, TimeOutShowsTheDialogWithRetryAndCancel) {
    auto screen = openWPS();
    EXPECT_TRUE(screen->hud()->isShowing());
    EXPECT_FALSE(menu->smallDotView()->isUserInteractionEnabled());
    tapView(screen->nextImageView());  // under the spinner, and not playing anyway
    advance(4.9 - kTransitionDuration);
    EXPECT_FALSE(visibleAlert());
    advance(0.1);
    auto alert = visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), localized("ppt_wps_loading_timeout"));
    EXPECT_TRUE(pictureIs(screen, "emptyDetailPage.png"));
    EXPECT_TRUE(menu->smallDotView()->isUserInteractionEnabled());
    EXPECT_EQ(countOf(15), 0u);

    tapAlertButton(1);  // Retry
    ASSERT_TRUE(waitForCommand(12, 2));
    EXPECT_TRUE(screen->isStartToPlay());
    advance(5);
    ASSERT_TRUE(visibleAlert());
    tapAlertButton(0);  // Cancel
    advance(kTransitionDuration);
    EXPECT_EQ(topName(), "launcher");
    EXPECT_EQ(nav->viewControllers().size(), 2u);
}

// A failed start says so a second later; the spinner stays until then.
TEST_F(WPSScreen, FailureAnswerShowsItsDialogASecondLater) {
    auto screen = openWPS();  // seq 1; the display refuses once the screen is in place
    deliver(24, {{"seq", 1}, {"status", 0}});
    ASSERT_TRUE(screen->session()->hasPendingFailure());
    EXPECT_FALSE(screen->isStartToPlay());
    advance(0.9);
    EXPECT_FALSE(visibleAlert());
    EXPECT_TRUE(screen->hud()->isShowing());
    advance(0.1);
    auto alert = visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), localized("ppt_err_wps_loading_fail"));
    advance(10);  // the time-out was cancelled by the answer: one dialog only
    EXPECT_EQ(visibleAlert(), alert);

    // Retry with a display that now opens the document.
    shows->setScript(Script::succeed("b.doc"));
    tapAlertButton(1);
    ASSERT_TRUE(waitFor([&] { return screen->wpsPlaying(); }));
    EXPECT_EQ(screen->titleLabel()->text(), "b.doc");
}

// Leaving stops a playing show (13) and hands the menu back; the camera's send stops it too.
TEST_F(WPSScreen, LeavingAndTheCameraStopThePlayingShow) {
    shows->setScript(Script::succeed("a.doc"));
    auto screen = openWPS();
    ASSERT_TRUE(waitFor([&] { return screen->wpsPlaying(); }));
    postCameraSend();
    ASSERT_TRUE(waitForCommand(13));
    EXPECT_FALSE(screen->wpsPlaying());

    chooseMenuRow(0);
    ASSERT_TRUE(waitFor([&] { return screen->wpsPlaying(); }));
    advance(1);
    tapView(screen->backButton());
    ASSERT_TRUE(waitForCommand(13, 2));
    advance(kTransitionDuration);
    EXPECT_EQ(topName(), "launcher");
    EXPECT_TRUE(menu->menuArray().empty());
    EXPECT_FALSE(menu->smallDotView()->superview());
    EXPECT_FALSE(screen->pptManager()->wpsDelegate());
    EXPECT_TRUE(analyticsHas("page_end KVWPSViewController"));
}

// The time-out and the failure dialog belong to the start they answer: a stop cancels them, so a new
// start waits its own 5 s, and after leaving no dialog comes up over the next screen.
TEST_F(WPSScreen, TimersEndWithTheStartTheyBelongTo) {
    auto screen = openWPS();
    advance(3);
    postCameraSend();  // stops the waiting start: no 13, it was not playing
    EXPECT_FALSE(screen->isStartToPlay());
    chooseMenuRow(0);
    ASSERT_TRUE(waitForCommand(12, 2));
    advance(2.5);
    EXPECT_FALSE(visibleAlert());
    EXPECT_TRUE(screen->isStartToPlay());
    advance(2.5);
    ASSERT_TRUE(visibleAlert());
    tapAlertButton(1);
    ASSERT_TRUE(waitForCommand(12, 3));

    // A failure answered, then the screen left before its dialog (the display closed the connection).
    advance(5);
    shows->setScript(Script::fail());
    tapAlertButton(1);
    ASSERT_TRUE(waitFor([&] { return screen->session()->hasPendingFailure(); }));
    nav->naviToNodeListView();
    advance(kTransitionDuration);
    EXPECT_EQ(topName(), "list");
    advance(10);
    EXPECT_FALSE(visibleAlert());
    EXPECT_FALSE(screen->hud()->isShowing());
    EXPECT_EQ(countOf(13), 0u);
}

// Hostile or stale answers change nothing: the screen keeps waiting until the right one comes.
TEST_F(WPSScreen, WrongTypesAndStaleAnswersChangeNothing) {
    auto screen = openWPS();  // seq 1, no answer yet
    advance(5);
    tapAlertButton(1);  // seq 2
    ASSERT_TRUE(waitForCommand(12, 2));
    const nlohmann::json hostile[] = {
        {{"seq", 1}, {"status", 1}, {"file_name", "stale.doc"}},  // answers the first start
        {{"seq", 0}, {"status", 0}},
        {{"seq", 2}, {"status", nullptr}},
        {{"seq", 2}, {"status", nlohmann::json::array({1})}},
        {{"seq", 2}, {"status", {{"ok", true}}}},
        {{"seq", nlohmann::json::object()}, {"status", 1}},
        {{"seq", nullptr}, {"status", 0}},
    };
    for (const auto& members : hostile) {
        SCOPED_TRACE(members.dump());
        deliver(24, members);
        EXPECT_TRUE(screen->isStartToPlay());
        EXPECT_FALSE(screen->wpsPlaying());
        EXPECT_FALSE(screen->session()->hasPendingFailure());
    }
    EXPECT_EQ(screen->titleLabel()->text(), localized("kv_mainlauncher_slide_show"));
    EXPECT_FALSE(visibleAlert());

    // A name that is not text leaves the title alone; a huge one shows on one line.
    deliver(24, {{"seq", 2}, {"status", 1}, {"file_name", 42}});
    EXPECT_TRUE(screen->wpsPlaying());
    EXPECT_EQ(screen->titleLabel()->text(), localized("kv_mainlauncher_slide_show"));
    const std::string huge = std::string(32 * 1024, 'W') + "\n\t.doc";  // about as much as a frame carries
    deliver(24, {{"seq", 2}, {"status", 1}, {"file_name", huge}});
    EXPECT_TRUE(screen->titleLabel()->text() == huge);
    window->layoutPass();
    EXPECT_EQ(screen->titleLabel()->displayedLines().size(), 1u);
    // A stale failure while playing brings no dialog.
    deliver(24, {{"seq", 1}, {"status", 0}});
    advance(2);
    EXPECT_FALSE(visibleAlert());
    EXPECT_TRUE(screen->wpsPlaying());
}

// The spacing around the picture grows four times on a tablet, once.
TEST_F(WPSScreen, TabletSpacingGrowsOnTheFirstAppearanceOnly) {
    auto screen = openWPS();
    auto view = screen->remoteShowView();
    EXPECT_EQ(view->contentTopSpacing(), 80);
    EXPECT_EQ(view->contentBottomSpacing(), 80);
    open(&KVNavigationController::naviToPPTModeView);
    open(&KVNavigationController::naviToWPSShowView);  // the same screen, brought back
    EXPECT_EQ(top<KVWPSViewController>(), screen);
    EXPECT_EQ(view->contentTopSpacing(), 80);
    EXPECT_TRUE(waitForCommand(12, 2));
}

TEST_F(WhiteboardScreen, StartsPagesAndLeavesWithoutAStop) {
    shows->setScript(Script::succeed());
    auto screen = openWhiteboard();
    ASSERT_TRUE(waitFor([&] { return screen->quilletPlaying(); }));
    EXPECT_TRUE(pictureIs(screen, "ppt_detailImage_quillet.png"));
    EXPECT_EQ(screen->titleLabel()->text(), localized("kv_mainlauncher_slide_show"));
    EXPECT_EQ(menu->menuArray().size(), 2u);
    EXPECT_EQ(screen->remoteShowView()->contentTopSpacing(), 100);
    advance(1);
    pageNextNextPrevious(screen, 10, 11);
    ASSERT_TRUE(waitFor([&] { return countOf(10) == 1 && countOf(11) == 2; }));
    ASSERT_TRUE(waitFor([&] { return shows->state(Remote::Quillet).page == 2; }));

    // The camera's send leaves the whiteboard alone.
    const size_t before = commands().size();
    postCameraSend();
    EXPECT_TRUE(screen->quilletPlaying());
    chooseMenuRow(1);  // home
    advance(kTransitionDuration);
    EXPECT_EQ(topName(), "launcher");
    // Nothing went out: a later command to the display arrives right after the ones before.
    nav->naviToWPSShowView();
    ASSERT_TRUE(waitForCommand(12));
    ASSERT_TRUE(waitFor([&] { return top<KVWPSViewController>()->wpsPlaying(); }));
    auto all = commands();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back(), 12);
    EXPECT_TRUE(analyticsHas("event quillet_click_home"));
}

TEST_F(WhiteboardScreen, TimeOutFailureAndHostileAnswers) {
    auto screen = openWhiteboard();
    deliver(23, {{"seq", 1}, {"status", nlohmann::json::array()}});
    deliver(23, {{"seq", 0}, {"status", 1}});
    EXPECT_TRUE(screen->isStartToPlay());
    advance(5);
    auto alert = visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), localized("ppt_quillet_loading_timeout"));
    // A late failure shows the dialog again, with its own text.
    deliver(23, {{"seq", 1}, {"status", 0}});
    advance(1);
    ASSERT_TRUE(visibleAlert());
    EXPECT_EQ(visibleAlert()->message(), localized("ppt_err_quillet_loading_fail"));
    // A late success plays, the dialog still open.
    deliver(23, {{"seq", 1}, {"status", 1}});
    EXPECT_TRUE(screen->quilletPlaying());
}

// The screen as a person sees it: waiting under the spinner, the document playing, the menu open, and
// the time-out dialog.
TEST_F(WPSScreen, RendersWaitingPlayingAndTheDialog) {
    // The display holds its answer until the waiting screen has been looked at.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    shows->setScript([gate, succeed = Script::succeed("Lesson 4 - Fractions.docx")](auto remote, const nlohmann::json& start) {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait_for(lock, std::chrono::seconds(30), [&] { return gate->open; });
        return succeed(remote, start);
    });
    auto screen = openWPS();
    const Image waiting = window->render(2);
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    ASSERT_TRUE(waiting.writePNG(kvtest::renderPath("wps-waiting")));
    // The spinner's dark box in the middle of the screen, darker than the content around it (sampled
    // beside its spokes).
    const auto middle = window->bounds().center();
    const auto box = kvtest::colourAt(waiting, middle - Point{30, 30});
    const auto around = kvtest::colourAt(waiting, middle - Point{150, 150});
    EXPECT_LT(box[0] + box[1] + box[2], (around[0] + around[1] + around[2]) * 3 / 4);

    ASSERT_TRUE(waitFor([&] { return screen->wpsPlaying(); }));
    advance(1);
    const Image playing = window->render(2);
    ASSERT_TRUE(playing.writePNG(kvtest::renderPath("wps-playing")));
    // The file's name whole as the title; the document's picture drawn between the page buttons.
    EXPECT_EQ(screen->titleLabel()->text(), "Lesson 4 - Fractions.docx");
    EXPECT_TRUE(kvtest::showsWholeText(*screen->titleLabel()));
    const auto content = kvtest::frameInWindow(*screen->contentImageView());
    EXPECT_TRUE(window->bounds().contains(content));
    EXPECT_LE(kvtest::frameInWindow(*screen->prevImageView()).maxX(), content.minX());
    EXPECT_GE(kvtest::frameInWindow(*screen->nextImageView()).minX(), content.maxX());
    EXPECT_GT(kvtest::pixelsOfColour(playing, content, KVArtwork::text(), 24), 500u) << "the document's outline";

    menu->showMainView(false);
    advance(1);  // the rows slide in
    const Image withMenu = window->render(2);
    ASSERT_TRUE(withMenu.writePNG(kvtest::renderPath("wps-menu")));
    const auto panel = kvtest::frameInWindow(*menu->mainView());
    EXPECT_TRUE(window->bounds().contains(panel));
    size_t titles = 0;
    EXPECT_TRUE(kvtest::labelsShownWhole(*menu->mainView(), panel, &titles));
    EXPECT_EQ(titles, screen->controlmenuItemsArray().size());

    menu->hide();
    advance(1);
    chooseMenuRow(0);
    shows->setScript(Script::silent());
    chooseMenuRow(0);
    advance(5.5);
    const auto alert = visibleAlert();
    ASSERT_TRUE(alert);
    window->layoutPass();
    const Image timedOut = window->render(2);
    ASSERT_TRUE(timedOut.writePNG(kvtest::renderPath("wps-timeout")));
    EXPECT_TRUE(kvtest::showsAlertWhole(timedOut, *alert));
}

TEST_F(WhiteboardScreen, RendersPlayingOnAPhone) {
    usePhone();
    shows->setScript(Script::succeed());
    auto screen = openWhiteboard();
    ASSERT_TRUE(waitFor([&] { return screen->quilletPlaying(); }));
    advance(1);
    window->layoutPass();
    EXPECT_EQ(screen->remoteShowView()->contentTopSpacing(), 12);
    const auto bounds = screen->view()->bounds();
    EXPECT_TRUE(bounds.contains(screen->contentImageView()->frame()));
    EXPECT_TRUE(bounds.contains(screen->prevImageView()->frame()));
    EXPECT_TRUE(bounds.contains(screen->nextImageView()->frame()));
    ASSERT_TRUE(window->render(2).writePNG(kvtest::renderPath("whiteboard-phone")));
}
