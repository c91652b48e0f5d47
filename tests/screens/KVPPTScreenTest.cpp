#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "RemoteShowTestSupport.h"
#include "platform/graphics/Image.h"
#include "screens/annotation/KVLaserpenView.h"
#include "screens/annotation/KVPPTAnnotationView.h"
#include "screens/slides/KVPPTImageSource.h"
#include "screens/slides/KVPPTViewController.h"
#include "support/FakeDisplaySlideDeck.h"
#include "support/FakeDisplaySlideShow.h"
#include "screens/KVArtwork.h"
#include "support/HeldOnAThread.h"
#include "support/PictureChecks.h"
#include "support/RenderPath.h"

using platform::graphics::Image;
using platform::ui::kTransitionDuration;
using Message = kvtest::FakeDisplay::Message;

namespace {

// Slide images drawn by the display's deck straight into the app's folders, as if every one were on the
// phone already: the screens' tests need the pictures, not the transfers (tested on their own).
class DeckImageSource : public KVPPTImageSource {
public:
    explicit DeckImageSource(kvtest::FakeDisplaySlideDeck& deck) : deck_(deck) {}
    bool retrievePPTFileWithFileName(const std::string& remotePath, const std::string& downloadPath,
                                     const std::string& userInfo, int32_t resolutionType, const std::string&) override {
        if (slow || (slowThumbnails && resolutionType == KVPPTResolutionSmall)) {  // asked for, and never comes
            ++requested;
            return false;
        }
        const auto target = std::filesystem::path(downloadPath) / std::filesystem::path(remotePath).filename();
        if (std::filesystem::exists(target)) return true;
        auto served = deck_.fileFor({{"filename", remotePath}, {"userinfo", userInfo}});
        if (!served) return false;
        std::filesystem::create_directories(downloadPath);
        std::filesystem::copy_file(*served, target);
        return true;
    }
    bool retrievePPTFileWithTransmitInfo(const KVPPTRetrieveFileInfoPtr&) override { return false; }

    std::atomic<bool> slow{false};
    std::atomic<bool> slowThumbnails{false};  // the slide images come, the thumbnails never
    std::atomic<size_t> requested{0};

private:
    kvtest::FakeDisplaySlideDeck& deck_;
};

class SlideShowScreen : public screentest::RemoteShowScreensTest {
protected:
    void SetUp() override {
        RemoteShowScreensTest::SetUp();
        std::filesystem::create_directories(home.path() / "deck");
        kvtest::FakeDisplaySlideDeck::Options deckOptions;
        deckOptions.folder = home.path() / "deck";
        deckOptions.pages = 200;  // the presentation a test sets may be longer than the default
        deck = std::make_unique<kvtest::FakeDisplaySlideDeck>(deckOptions);
        source = std::make_shared<DeckImageSource>(*deck);
        slideShow = std::make_unique<kvtest::FakeDisplaySlideShow>(*engines, kvtest::FakeDisplaySlideShow::Options{});
        board.registerScreen("KVPPTViewController", [this] {
            return std::make_unique<KVPPTViewController>(env, menu, KVPPTShowTimings{}, source);
        });
    }
    void TearDown() override {
        display.stop();  // its responders use `slideShow`
        RemoteShowScreensTest::TearDown();
    }

    // Launcher, then the slide show on top, its start sent.
    std::shared_ptr<KVPPTViewController> openSlideShow() {
        open(&KVNavigationController::naviToMainLauncherView);
        open(&KVNavigationController::naviToSlideShowView);
        auto screen = top<KVPPTViewController>();
        EXPECT_TRUE(screen);
        EXPECT_TRUE(waitForCommand(0));
        return screen;
    }
    // The show plays, and the screen shows it: the flag is set on the receive queue before the screen's
    // work is handed to the main queue, so the wait is for that work (it starts the play clock).
    bool waitForPlaying(const std::shared_ptr<KVPPTViewController>& screen) {
        return waitFor([&] { return screen->isPPTPlaying() && screen->showController()->isPlayClockRunning(); });
    }
    // The show stopped, and the screen was reset (which stops the play clock).
    bool waitForStopped(const std::shared_ptr<KVPPTViewController>& screen) {
        return waitFor([&] { return !screen->isPPTPlaying() && !screen->showController()->isPlayClockRunning(); });
    }
    std::shared_ptr<KVPPTViewController> openPlaying() {
        auto screen = openSlideShow();
        EXPECT_TRUE(waitForPlaying(screen));
        advance(1);  // the spinner's fade
        return screen;
    }
    std::vector<Message> commandsOf(int64_t cmd) const {
        return engines->matching([cmd](const Message& m) { return m.isJson(4, cmd); });
    }
    // Waits for the `n`-th command `cmd` and returns its member `key`.
    int64_t memberOf(int64_t cmd, size_t n, const char* key) {
        EXPECT_TRUE(waitForCommand(cmd, n));
        auto all = commandsOf(cmd);
        return all.size() >= n ? all[n - 1].json->value(key, int64_t{-1}) : -1;
    }
    // The display has taken every slide-show command it received and sent their answers, and the app has
    // taken those in: each comes on a connection of its own, and one taken late would undo what came
    // after it (an answer to a go-to taken after a turn of the display moves the page back).
    bool displayHandledAll() const {
        const auto taken = engines->matching([](const Message& m) {
            return kvtest::FakeDisplayEngines::isCategory(m, 4) && m.json->value("cmd", 99) <= 8;
        });
        if (slideShow->state().settled != taken.size()) return false;
        return receivedCount.load() >= engines->sentCount();
    }
    std::string pageLabel(const KVPPTViewController& screen) const {
        return screen.pptView()->currentPageNumLabel()->text();
    }
    bool isEmptyPage(const KVPPTViewController& screen) const {
        return screen.pptView()->detailImageView()->image() == Image::named("emptyDetailPage.png");
    }

    // Thumbnails that never come, of a presentation longer than a batch: the thumbnail thread waits.
    void thumbnailsNeverCome() {
        source->slowThumbnails = true;
        auto presentation = slideShow->presentation();
        presentation.totalPage = 2 * KVPPTThumbnailFetcher::kBatchSize;
        slideShow->setPresentation(presentation);
    }

    // Opens the control menu with a tap on its dot: the centre of `row` in the window.
    platform::graphics::Point openMenuAtRow(long row) {
        window->layoutPass();
        tapView(menu->dotImageView());
        advance(1.0);  // the panel slides out and its rows in
        window->layoutPass();
        auto list = menu->menuListView();
        EXPECT_TRUE(list);
        return list ? list->convertPointTo(list->rectForRow({0, row}).center(), nullptr) : platform::graphics::Point{};
    }
    // Opens the control menu and taps a row, as a finger does.
    void tapMenuRow(long row) { input->tap(openMenuAtRow(row)); }
    // Opens the control menu and holds a finger on a row until the long press has begun, then lifts it.
    void longPressMenuRow(long row) {
        const auto at = openMenuAtRow(row);
        input->down(1, at);
        input->wait(KVControlMenu::kLongPressDuration + 0.1);
        input->up(1, at);
    }
    // The colour button `index` of the menu's annotation panel (red, green, blue, eraser), tapped.
    void tapColourButton(size_t index) {
        window->layoutPass();
        const auto& buttons = menu->annotationButtonView()->subviews();
        ASSERT_GT(buttons.size(), index);
        tapView(buttons[index]);
    }

    std::unique_ptr<kvtest::FakeDisplaySlideDeck> deck;
    std::shared_ptr<DeckImageSource> source;
    std::unique_ptr<kvtest::FakeDisplaySlideShow> slideShow;
};

}  // namespace

// The display starts the show: spinner while waiting, then the name, "1/12", the first slide, the
// thumbnails, the mode items enabled and the start/end item ending the show. Next pages; back stops the
// show and returns to the launcher; coming back resumes on the page left.
TEST_F(SlideShowScreen, StartsPagesStopsAndResumes) {
    auto screen = openSlideShow();
    EXPECT_TRUE(screen->hud() && screen->hud()->isShowing());
    ASSERT_TRUE(waitForPlaying(screen));
    EXPECT_FALSE(screen->hud());
    EXPECT_EQ(screen->pptView()->titleLabel()->text(), "Lesson.pptx");
    EXPECT_EQ(pageLabel(*screen), "1/12");
    EXPECT_EQ(screen->pptView()->playTimeLabel()->text(), "00:00:01");
    EXPECT_FALSE(isEmptyPage(*screen));
    EXPECT_EQ(screen->slideImages()->strip()->imageCount(), 12);
    const auto& items = screen->controlmenuItemsArray();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_TRUE(items[2]->isPlaying());
    EXPECT_EQ(items[2]->titleString(), localized("kv_control_menu_endshow"));
    for (long row : {0, 1, 3}) EXPECT_TRUE(items[static_cast<size_t>(row)]->isStateEnabled()) << row;
    EXPECT_EQ(menu->delegate(), screen);
    EXPECT_TRUE(analyticsHas("event ppt_play_enter_page"));

    advance(1);
    tapView(screen->pptView()->nextButton());
    ASSERT_TRUE(waitFor([&] { return pageLabel(*screen) == "2/12"; }));
    advance(1);  // the slide's switch
    tapView(screen->pptView()->detailImageView());  // a tap on the slide is next as well
    ASSERT_TRUE(waitFor([&] { return pageLabel(*screen) == "3/12"; }));
    EXPECT_EQ(slideShow->state().page, 3u);

    tapView(screen->pptView()->cancelButton());
    advance(kTransitionDuration);
    EXPECT_EQ(topName(), "launcher");
    ASSERT_TRUE(waitForCommand(1));
    ASSERT_TRUE(waitFor([&] { return !slideShow->state().running; }));
    EXPECT_FALSE(screen->isPPTPlaying());

    // The display moved on meanwhile; a new slide show screen comes back on page 3, which the display
    // record kept.
    slideShow->setScript([](int64_t command, nlohmann::json answer) -> std::optional<nlohmann::json> {
        if (command == 0) answer["currentPage"] = 9;
        return answer;
    });
    open(&KVNavigationController::naviToSlideShowView);
    screen = top<KVPPTViewController>();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitForPlaying(screen));
    EXPECT_EQ(memberOf(4, 1, "slide"), 3);
    // The labels follow on the main thread.
    EXPECT_TRUE(waitFor([&] { return pageLabel(*screen) == "3/12"; })) << pageLabel(*screen);
}

// No answer within 6 s: the time-out dialog; Retry starts again, Cancel goes to the launcher.
TEST_F(SlideShowScreen, TimeOutOffersRetryAndCancel) {
    slideShow->setScript([](int64_t, nlohmann::json) -> std::optional<nlohmann::json> { return std::nullopt; });
    auto screen = openSlideShow();  // the start went out as the push began
    advance(5.5 - kTransitionDuration);
    EXPECT_FALSE(visibleAlert());
    advance(0.5);
    auto alert = visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), localized("ppt_loading_timeout"));
    EXPECT_TRUE(isEmptyPage(*screen));
    EXPECT_EQ(pageLabel(*screen), "0/0");
    advance(1);
    tapAlertButton(1);  // retry
    ASSERT_TRUE(waitForCommand(0, 2));
    EXPECT_TRUE(screen->isStartToPlay());
    advance(6);
    tapAlertButton(0);  // cancel
    advance(kTransitionDuration);
    EXPECT_EQ(topName(), "launcher");
}

// A loading error (the display reports page 13 of 12) shows its dialog a second later.
TEST_F(SlideShowScreen, LoadingErrorShowsItsDialog) {
    slideShow->setScript([](int64_t command, nlohmann::json answer) -> std::optional<nlohmann::json> {
        if (command == 0) answer["currentPage"] = 13;
        return answer;
    });
    auto screen = openSlideShow();
    ASSERT_TRUE(waitFor([&] { return screen->showController()->hasPendingLoadingError(); }));
    EXPECT_FALSE(visibleAlert());
    advance(1);
    auto alert = visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_NE(alert->message().find(localized("ppt_loading_fail_reason_1")), std::string::npos);
}

// Annotation, laser pen and blank screen from the menu, with their commands, and at most one on.
TEST_F(SlideShowScreen, SubModesAndTheirCommands) {
    auto screen = openPlaying();
    auto v = screen->pptView();

    chooseMenuRow(0);  // annotation, red: command 4 with the current page, the full-screen slide
    EXPECT_TRUE(screen->isInAnnotationMode());
    EXPECT_EQ(memberOf(4, 1, "slide"), 1);
    EXPECT_EQ(screen->pptAnnotationView()->superview().get(), v.get());
    advance(KVPPTViewController::kFullScreenAnimation);
    EXPECT_FALSE(screen->annotationPPTImageView()->isHidden());
    EXPECT_FALSE(screen->fullScreenBgView()->isHidden());
    EXPECT_EQ(screen->annotationPPTImageView()->frame(), screen->calculateAnnotationFrame());
    EXPECT_EQ(screen->annotationPPTImageView()->frame().size, screen->slideImages()->annotationImageSize());

    chooseMenuRow(1);  // the laser pen replaces annotation inside the full-screen image
    EXPECT_FALSE(screen->isInAnnotationMode());
    EXPECT_TRUE(screen->isInLaserPenMode());
    EXPECT_EQ(memberOf(6, 1, "state"), 1);
    EXPECT_FALSE(screen->pptAnnotationView()->superview());
    EXPECT_EQ(screen->laserpenView()->superview().get(), v.get());
    EXPECT_FALSE(screen->annotationPPTImageView()->isHidden());

    platform::ui::Button green;
    screen->greenButtonDidClicked(green);  // back to annotation, green
    EXPECT_TRUE(screen->isInAnnotationMode());
    EXPECT_FALSE(screen->isInLaserPenMode());
    EXPECT_EQ(memberOf(6, 2, "state"), 0);
    EXPECT_EQ(screen->controlmenuItemsArray()[0]->iconImage(), Image::named("controlmenu_annotation_greenpen.png"));

    chooseMenuRow(screen->rows().blank);  // blank leaves annotation and closes the full-screen image
    EXPECT_FALSE(screen->isInAnnotationMode());
    EXPECT_TRUE(screen->isInBlackScreenMode());
    EXPECT_EQ(memberOf(5, 1, "state"), 1);
    advance(KVPPTViewController::kFullScreenAnimation);
    EXPECT_TRUE(screen->annotationPPTImageView()->isHidden());
    EXPECT_TRUE(screen->fullScreenBgView()->isHidden());

    // Next while blank: command 3, the blank flag cleared without command 5.
    advance(1);
    tapView(v->nextButton());
    ASSERT_TRUE(waitForCommand(3));
    EXPECT_FALSE(screen->isInBlackScreenMode());
    ASSERT_TRUE(waitFor([&] { return pageLabel(*screen) == "2/12"; }));
    EXPECT_EQ(commandsOf(5).size(), 1u);

    // The display turns the page while the laser pen is on: the laser pen is left first.
    chooseMenuRow(1);
    ASSERT_TRUE(waitForCommand(6, 3));
    ASSERT_TRUE(waitForCommand(4, 2));
    // The display's own turn echoes the newest command it has; one the app sent after it would make the
    // turn look stale.
    ASSERT_TRUE(waitFor([&] { return displayHandledAll(); }));
    ASSERT_TRUE(slideShow->turnToPage(4));
    ASSERT_TRUE(waitFor([&] { return pageLabel(*screen) == "4/12"; }));
    EXPECT_FALSE(screen->isInLaserPenMode());
    EXPECT_EQ(memberOf(6, 4, "state"), 0);

    // A row out of range does nothing; the display's stop resets the screen.
    chooseMenuRow(9);
    ASSERT_TRUE(slideShow->stopShow());
    ASSERT_TRUE(waitForStopped(screen));
    EXPECT_EQ(pageLabel(*screen), "0/0");
    EXPECT_EQ(v->titleLabel()->text(), localized("kv_mainlauncher_slide_show"));
    EXPECT_FALSE(screen->controlmenuItemsArray()[0]->isStateEnabled());
    EXPECT_FALSE(screen->controlmenuItemsArray()[2]->isPlaying());
}

// The sub-modes exist only while a show plays. After the show ended (from the menu, or by the display),
// the colours stay shut while the annotation row is disabled (a long press on it opens nothing), and a
// colour tapped on a panel left open when the display ended the show does nothing: it would enter
// annotation and send a go-to for a show that is over.
TEST_F(SlideShowScreen, TheColoursAndTheSubModesWaitForAShowThatPlays) {
    auto screen = openPlaying();
    auto expectColoursShut = [&] {
        ASSERT_FALSE(screen->isPPTPlaying());
        ASSERT_FALSE(screen->controlmenuItemsArray()[0]->isStateEnabled());
        const size_t jumps = countOf(4);
        longPressMenuRow(0);
        EXPECT_TRUE(menu->annotationButtonView()->isHidden());
        EXPECT_FALSE(screen->isInAnnotationMode());
        EXPECT_EQ(countOf(4), jumps);
        tapView(screen->pptView()->titleLabel());  // off the panel: it closes
        advance(1);
    };
    auto displayStops = [&] {
        ASSERT_TRUE(waitFor([&] { return displayHandledAll(); }));
        ASSERT_TRUE(slideShow->stopShow());
        ASSERT_TRUE(waitForStopped(screen));
    };
    auto startFromTheMenu = [&] {
        tapMenuRow(screen->rows().playStop);
        ASSERT_TRUE(waitForPlaying(screen));
        advance(1);  // the spinner's fade
    };

    {
        SCOPED_TRACE("ended from the menu");
        tapMenuRow(screen->rows().playStop);
        advance(1);
        expectColoursShut();
    }
    {
        SCOPED_TRACE("ended by the display");
        startFromTheMenu();
        displayStops();
        expectColoursShut();
    }

    // The panel open on a playing show; the display ends the show; then a colour.
    startFromTheMenu();
    longPressMenuRow(0);
    ASSERT_FALSE(menu->annotationButtonView()->isHidden());
    displayStops();
    const size_t jumps = countOf(4), lasers = countOf(6), blanks = countOf(5);
    tapColourButton(1);
    EXPECT_FALSE(screen->isInAnnotationMode());
    EXPECT_FALSE(screen->pptAnnotationView()->superview());
    EXPECT_FALSE(screen->pptAnnotationView()->currentColor());
    EXPECT_EQ(screen->controlmenuItemsArray()[0]->iconImage(), Image::named("controlmenu_annotation_enabled.png"));
    // Nor do the other modes start, whoever asks.
    screen->enterAnnotationModeWithColor(KVPenModeRed);
    screen->enterLaserpenMode();
    screen->enterBlankScreenMode();
    EXPECT_FALSE(screen->isInAnnotationMode() || screen->isInLaserPenMode() || screen->isInBlackScreenMode());
    EXPECT_TRUE(screen->annotationPPTImageView()->isHidden());
    EXPECT_EQ(countOf(4), jumps);
    EXPECT_EQ(countOf(6), lasers);
    EXPECT_EQ(countOf(5), blanks);
}

// The pen the slide layer draws and sends with: red on entering annotation from the menu, green
// RGB(192/255, 1, 0) from the green button, also when it is tapped while the laser pen is on.
TEST_F(SlideShowScreen, TheSlideLayerGetsThePenOfItsColour) {
    const platform::graphics::Color red{1, 0, 0, 1}, green{192.0 / 255.0, 1, 0, 1};
    auto screen = openPlaying();
    const auto layer = screen->pptAnnotationView();
    tapMenuRow(0);
    ASSERT_TRUE(screen->isInAnnotationMode());
    EXPECT_EQ(layer->currentColor(), red);
    EXPECT_EQ(layer->pencil().pencilColor(), red);
    advance(1);

    struct Case {
        const char* name;
        long rowBefore;  // the mode the green button is tapped in
    };
    for (const Case& c : {Case{"annotating", -1}, Case{"the laser pen on", 1}}) {
        SCOPED_TRACE(c.name);
        if (c.rowBefore >= 0) {
            tapMenuRow(c.rowBefore);
            advance(1);
            ASSERT_TRUE(screen->isInLaserPenMode());
            ASSERT_EQ(layer->superview(), nullptr);
        }
        longPressMenuRow(0);
        tapColourButton(1);
        EXPECT_TRUE(screen->isInAnnotationMode());
        EXPECT_EQ(layer->superview().get(), screen->pptView().get());
        EXPECT_EQ(layer->currentColor(), green);
        EXPECT_EQ(layer->pencil().pencilColor(), green);
        EXPECT_EQ(layer->serverPencil().pencilColor(), green);
        advance(1);
    }
}

// While playing, the page number shows the page and total of the display's play reports, whatever their
// play action; the slide follows only within the held presentation.
TEST_F(SlideShowScreen, ThePageNumberShowsWhatTheDisplayReports) {
    auto screen = openPlaying();
    ASSERT_TRUE(waitFor([&] { return displayHandledAll(); }));  // every command has its number
    struct Case {
        int action;
        uint64_t page, total;
        const char* label;
        uint64_t heldPage;
    };
    const Case cases[] = {
        {2, 3, 20, "3/20", 3},   // a turn
        {1, 5, 20, "5/20", 5},   // a jump
        {9, 6, 20, "6/20", 5},   // another action: the slide stays
        {2, 15, 20, "15/20", 5}, // beyond the held slides: the slide stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        deliver(20, {{"status", 1},
                     {"fuid", slideShow->presentation().fuid},
                     {"name", "Lesson.pptx"},
                     {"totalPage", c.total},
                     {"currentPage", c.page},
                     {"playAction", c.action},
                     {"seq", screen->pptManager()->seq()}});
        EXPECT_EQ(pageLabel(*screen), c.label);
        EXPECT_EQ(screen->showController()->currentPage(), c.heldPage);
        EXPECT_EQ(screen->showController()->totalPage(), 12u);
    }
}

// Annotation or the laser pen closed within the 0.3 s that the full-screen slide takes to open (the
// display refuses annotation, or turns the page under the laser pen) takes the black background down
// with it: left up over the whole screen, it would swallow every tap, Back included.
TEST_F(SlideShowScreen, AFullScreenModeClosedWhileItOpensLeavesNoBlackScreen) {
    struct Case {
        const char* name;
        long row;
        std::function<void()> closeFromTheDisplay;
    };
    size_t lasers = 0, jumps = 0;
    const std::vector<Case> cases = {
        {"annotation refused", 0, [&] { ASSERT_TRUE(engines->sendAnnotationState(nlohmann::json("off"))); }},
        {"page turned under the laser pen", 1, [&] {
             // The display's own turn echoes the newest command it has: the laser pen's are in first.
             ASSERT_TRUE(waitForCommand(6, lasers + 1));
             ASSERT_TRUE(waitForCommand(4, jumps + 1));
             ASSERT_TRUE(waitFor([&] { return displayHandledAll(); }));
             ASSERT_TRUE(slideShow->turnToPage(2));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = openPlaying();
        ASSERT_TRUE(screen);
        lasers = countOf(6);
        jumps = countOf(4);
        tapMenuRow(c.row);
        ASSERT_TRUE(screen->isFullScreenImageUp());
        advance(KVPPTViewController::kFullScreenAnimation / 3);  // still opening
        c.closeFromTheDisplay();
        ASSERT_TRUE(waitFor([&] { return !screen->isFullScreenImageUp(); }));
        advance(1);
        EXPECT_TRUE(screen->fullScreenBgView()->isHidden());
        EXPECT_TRUE(screen->annotationPPTImageView()->isHidden());

        tapView(screen->pptView()->cancelButton());
        advance(kTransitionDuration);
        EXPECT_EQ(topName(), "launcher");
    }
}

// The engine's feedback locks the screen on the transport's queue (and holds it while command 8 goes
// out), so the last reference to a screen the user left meanwhile may be dropped there: the screen, its
// views and its slide images still go on the main thread.
TEST_F(SlideShowScreen, ASlideShowLeftWhileTheEngineHoldsItIsReleasedOnMain) {
    auto screen = openPlaying();
    ASSERT_TRUE(screen);
    std::weak_ptr<KVPPTViewController> delegate = screen;
    std::weak_ptr<platform::ui::View> root = screen->view();
    screen.reset();

    kvtest::HeldOnAThread receiveQueue(delegate);
    tapView(delegate.lock()->pptView()->cancelButton());
    advance(kTransitionDuration);
    ASSERT_EQ(topName(), "launcher");
    receiveQueue.letGo();  // the last reference
    EXPECT_TRUE(delegate.expired());
    EXPECT_FALSE(root.expired());  // not torn down on the queue's thread
    platform::foundation::RunLoop::main().drain();
    EXPECT_TRUE(root.expired());
}

// A camera for the menu's camera row.
class CameraStandIn : public standin::Screen {
public:
    CameraStandIn() : Screen("camera") {}
};

// Leaving the slide show while its thumbnails are still coming stops the thumbnail thread, whichever way
// the show leaves: under the camera (the screen kept in the stack), and home while the engine's queue
// still holds the show (as it does while it handles a report).
TEST_F(SlideShowScreen, LeavingTheSlideShowStopsItsThumbnailThread) {
    standin::registerStandIn<CameraStandIn>(board, "CameraViewController", "OVCameraViewController");
    thumbnailsNeverCome();
    auto screen = openPlaying();
    auto side = screen->slideImages();
    ASSERT_TRUE(waitFor([&] { return side->thumbnailFetcher().isWaiting(); }));
    tapMenuRow(screen->rows().camera);
    advance(kTransitionDuration);
    ASSERT_EQ(topName(), "camera");
    EXPECT_FALSE(side->thumbnailFetcher().isRunning()) << "under the camera";

    // Back from the camera the show starts again and fetches the thumbnails still missing.
    nav->popViewController(true);
    advance(kTransitionDuration);
    ASSERT_TRUE(waitFor([&] { return screen->isPPTPlaying() && side->thumbnailFetcher().isWaiting(); }));
    const long home = screen->rows().home;
    kvtest::HeldOnAThread receiveQueue(std::weak_ptr<KVPPTShowController>(screen->showController()));
    std::weak_ptr<KVPPTViewController> gone = screen;
    screen.reset();
    tapMenuRow(home);
    advance(kTransitionDuration);
    ASSERT_EQ(topName(), "launcher");
    EXPECT_TRUE(gone.expired());
    EXPECT_FALSE(side->thumbnailFetcher().isRunning()) << "gone home";
}

// Letting the window go ends the slide show's image side, thread joined: nothing holds the window (not
// the touch injector), and a thumbnail thread left running would read the test's deck after the test
// had freed it.
TEST_F(SlideShowScreen, AWindowLetGoTakesItsSlideShowAndThumbnailThreadWithIt) {
    thumbnailsNeverCome();
    auto screen = openPlaying();
    std::weak_ptr<KVPPTSlideImageSide> side = screen->slideImages();
    ASSERT_TRUE(waitFor([&] { return screen->slideImages()->thumbnailFetcher().isWaiting(); }));
    screen.reset();
    nav.reset();
    window.reset();
    EXPECT_TRUE(side.expired());
}

// The menu rows by device kind.
TEST(PPTMenuRows, TabletAndPhoneOrders) {
    const auto tablet = KVPPTViewController::menuRows(true);
    EXPECT_EQ((std::vector<long>{tablet.annotation, tablet.laserpen, tablet.playStop, tablet.blank, tablet.camera, tablet.home}),
              (std::vector<long>{0, 1, 2, 3, 4, 5}));
    const auto phone = KVPPTViewController::menuRows(false);
    EXPECT_EQ((std::vector<long>{phone.annotation, phone.laserpen, phone.playStop, phone.camera, phone.home, phone.blank}),
              (std::vector<long>{0, 1, 2, 3, 4, 5}));
}

// The screen as a person sees it: playing on a tablet, then annotating over the slide.
TEST_F(SlideShowScreen, Renders) {
    auto screen = openPlaying();
    ASSERT_TRUE(waitFor([&] { return !screen->slideImages()->shownImagePath().empty(); }));
    advance(3);
    const Image playing = window->render(2);
    ASSERT_TRUE(playing.writePNG(kvtest::renderPath("slide-show")));

    // The bar's texts whole: the file's name, the page and the clock.
    const auto view = screen->pptView();
    for (const auto& label : {view->titleLabel(), view->currentPageNumLabel(), view->playTimeLabel()}) {
        EXPECT_TRUE(kvtest::showsWholeText(*label));
        EXPECT_TRUE(kvtest::liesInside(*label, window->bounds()));
    }
    EXPECT_EQ(view->currentPageNumLabel()->text(), "1/12");
    // The slide shows the display's first slide: its colours at the same places.
    const auto slide = Image::fromFile(screen->slideImages()->shownImagePath());
    ASSERT_TRUE(slide);
    const auto slideFrame = kvtest::frameInWindow(*view->detailImageView());
    EXPECT_TRUE(window->bounds().contains(slideFrame));
    EXPECT_TRUE(kvtest::showsPictureOf(playing, slideFrame, *slide));
    // The thumbnails under it show their slides, the current one framed in the accent colour.
    const auto strip = kvtest::frameInWindow(*view->thumbnailView());
    EXPECT_FALSE(strip.intersects(slideFrame));
    EXPECT_GT(kvtest::coloursIn(playing, strip), 100u);
    const auto& table = view->tableView();
    const auto first = table->convertRectTo(table->rectForRow({0, 0}), nullptr);
    const auto second = table->convertRectTo(table->rectForRow({0, 1}), nullptr);
    EXPECT_GT(kvtest::pixelsOfColour(playing, first, KVArtwork::accent(), 16), 400u);
    EXPECT_LT(kvtest::pixelsOfColour(playing, second, KVArtwork::accent(), 16), 40u);

    chooseMenuRow(0);
    advance(1);
    // A stroke across the slide, as a finger draws it.
    const auto r = screen->calculateAnnotationFrame();
    input->down(1, {r.origin.x + r.width() * 0.2, r.origin.y + r.height() * 0.3});
    for (int i = 1; i <= 20; ++i) {
        const double t = i / 20.0;
        input->move(1, {r.origin.x + r.width() * (0.2 + 0.5 * t), r.origin.y + r.height() * (0.3 + 0.35 * std::sin(t * 3.1))});
        advance(0.02);
    }
    input->up(1, {r.origin.x + r.width() * 0.7, r.origin.y + r.height() * 0.35});
    advance(0.5);
    const Image annotating = window->render(2);
    ASSERT_TRUE(annotating.writePNG(kvtest::renderPath("slide-show-annotation")));
    // The red stroke over the slide, from where the finger went down to where it lifted.
    EXPECT_TRUE(kvtest::showsColour(annotating, {r.origin.x + r.width() * 0.2, r.origin.y + r.height() * 0.3},
                                    platform::graphics::Color::red(), 40));
    EXPECT_TRUE(kvtest::showsColour(annotating, {r.origin.x + r.width() * 0.7, r.origin.y + r.height() * 0.35},
                                    platform::graphics::Color::red(), 40));
    EXPECT_GT(kvtest::pixelsOfColour(annotating, r, platform::graphics::Color::red(), 40), 2000u);
}

// The display pages far faster than images come (here they never do): the screen follows to the last
// page without waiting for them, and asks only for the windows around the pages it showed.
TEST_F(SlideShowScreen, AFloodOfDisplayTurnsEndsOnTheLastPage) {
    auto deckPages = slideShow->presentation();
    deckPages.totalPage = 200;
    slideShow->setPresentation(deckPages);
    auto screen = openPlaying();
    source->slow = true;
    for (uint64_t page = 2; page <= 200; ++page) ASSERT_TRUE(slideShow->turnToPage(page));
    ASSERT_TRUE(waitFor([&] { return pageLabel(*screen) == "200/200"; }, std::chrono::seconds(60)));
    advance(1);
    EXPECT_EQ(screen->slideImages()->strip()->imageCount(), 200);
    // At most one window of normal images per turn, and the thumbnails of the deck.
    const size_t window = 2 * (static_cast<size_t>(screen->slideImages()->strip()->visibleRowCount()) / 2 + 1) + 1;
    EXPECT_LE(source->requested.load(), 199 * window + 200);
}

// On a phone: the thumbnails in a column beside the slide, the bar's texts whole above them.
TEST_F(SlideShowScreen, RendersOnAPhone) {
    usePhone();
    auto screen = openPlaying();
    ASSERT_EQ(screen->controlmenuItemsArray()[5]->titleString(), localized("kv_control_menu_blankscreen"));
    ASSERT_TRUE(waitFor([&] { return !screen->slideImages()->shownImagePath().empty(); }));
    advance(3);
    const Image playing = window->render(2);
    ASSERT_TRUE(playing.writePNG(kvtest::renderPath("slide-show-phone")));
    const auto view = screen->pptView();
    EXPECT_TRUE(kvtest::labelsShownWhole(*view->navigBarView(), window->bounds()));
    const auto slideFrame = kvtest::frameInWindow(*view->detailImageView());
    const auto strip = kvtest::frameInWindow(*view->thumbnailView());
    EXPECT_TRUE(window->bounds().contains(slideFrame));
    EXPECT_LE(strip.maxX(), slideFrame.minX());
    const auto slide = Image::fromFile(screen->slideImages()->shownImagePath());
    ASSERT_TRUE(slide);
    EXPECT_TRUE(kvtest::showsPictureOf(playing, slideFrame, *slide));
    const auto& table = view->tableView();
    EXPECT_GT(kvtest::pixelsOfColour(playing, table->convertRectTo(table->rectForRow({0, 0}), nullptr), KVArtwork::accent(), 16),
              400u);
}
