/*
 * Runs the remote-desktop screen. While the screen is on top it starts the mirroring pipeline and
 * shows a spinner until the stream begins, and it lets KVMirroringScreenLogic decide when a stall
 * calls for a restart or for giving up. Touches and keys go to the HID engine, and pans and
 * pinches go to the renderer. The control menu's rows, placed by device, lead to annotation, slide
 * show, screenshot, keyboard, camera and the launcher. Notification handlers reach the screen
 * through weak handles and do their work on the main thread, and onTop_ and inAnnotationMode_
 * decide what appearance, stall and menu handlers may do.
 */
#include "screens/mirroring/KVMirroringViewController.h"

#include <cstdlib>

#include "link/KVNodeManager.h"
#include "media/KVFileInfoStore.h"
#include "mirroring/KVMirroringManager.h"
#include "mirroring/KVMirroringService.h"
#include "mirroring/KVMirroringView.h"
#include "mirroring/KVVideoDecoder.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Image.h"
#include "platform/system/Application.h"
#include "platform/ui/Application.h"
#include "screens/KVNotices.h"
#include "screens/annotation/KVLocalAnnotationView.h"
#include "screens/mirroring/KVMirroringScreenView.h"
#include "screens/navigation/KVNavigationController.h"
#include "screens/util/ViewSnapshots.h"

using platform::foundation::Notification;
using platform::foundation::RunLoop;
using platform::graphics::Image;
using platform::graphics::ImagePtr;
using platform::ui::IndexPath;

namespace {

// Name of the page for the analytics page view, which is begun on appearing and ended on
// disappearing.
constexpr const char* kPageName = "KVMirroringViewController";
// Below this system version the screenshot is the decoder's last picture instead of the screen's view.
constexpr double kViewSnapshotSystemVersion = 7.0;

// The engines on the screens' node manager: the process-wide ones in the app, ones of their own on a
// test's link.
KVMirroringScreenCollaborators resolve(KVMirroringScreenCollaborators c, const KVScreenEnvironment& env) {
    // Only empty slots are filled, and the ones the caller passed are kept. The control menu and
    // the file store are the shared ones whatever the node manager is.
    const bool shared = env.nodeManager.get() == &KVNodeManager::sharedInstance();
    if (!c.mirroringManager)
        c.mirroringManager = shared ? KVMirroringManager::sharedInstance().shared_from_this()
                                    : KVMirroringManager::create(env.nodeManager);
    if (!c.hidManager)
        c.hidManager = shared ? KVHIDManager::sharedInstance().shared_from_this() : KVHIDManager::create(env.nodeManager);
    if (!c.annotationManager)
        c.annotationManager = shared ? KVAnnotationManager::sharedInstance().shared_from_this()
                                     : KVAnnotationManager::create(env.nodeManager);
    if (!c.controlMenu) c.controlMenu = KVControlMenu::sharedInstance().shared_from_this();
    if (!c.fileInfoStore) c.fileInfoStore = KVFileInfoStore::sharedInstance().shared_from_this();
    return c;
}

// Runs `task` on the main thread: at once when already there.
void onMain(std::function<void()> task) {
    if (RunLoop::main().isCurrent()) {
        task();
    } else {
        RunLoop::main().async(std::move(task));
    }
}

}  // namespace

// Tablets put keyboard, camera and launcher at rows 3, 4 and 5; phones keep the positions MenuRows
// starts with.
KVMirroringViewController::MenuRows KVMirroringViewController::MenuRows::forDevice(bool tablet) {
    MenuRows rows;
    if (tablet) {
        rows.keyboard = 3;
        rows.camera = 4;
        rows.launcher = 5;
    }
    return rows;
}

KVMirroringViewController::KVMirroringViewController(KVScreenEnvironment environment, Collaborators collaborators)
    : env_(environment.resolved()), collaborators_(resolve(std::move(collaborators), env_)) {
    KVLog("mirroring controller init");
}

KVMirroringViewController::~KVMirroringViewController() {
    // Dropping the tokens ends the observations. The spinner is hidden without animation, since
    // nothing else will remove it once the screen is gone.
    observers_.clear();
    if (maskHud_) maskHud_->hide(false);
}

std::shared_ptr<KVMirroringViewController> KVMirroringViewController::self() {
    // The screen has to be owned by a shared_ptr. The callbacks below take weak handles from it.
    return std::static_pointer_cast<KVMirroringViewController>(shared_from_this());
}

KVNavigationController* KVMirroringViewController::kvNavigationController() const {
    // Null when there is no navigation controller or it is not a KVNavigationController, so each
    // caller checks it.
    return dynamic_cast<KVNavigationController*>(navigationController());
}

// Screen life

void KVMirroringViewController::loadView() {
    // make also sets this screen's outlets, so the views can be used from viewDidLoad on.
    setView(KVMirroringScreenView::make(*this));
}

void KVMirroringViewController::viewDidLoad() {
    KVViewController::viewDidLoad();
    // The handlers hold the screen only weakly, so the observations do not keep it alive.
    std::weak_ptr<KVMirroringViewController> weak = self();
    // Observed until the screen is destroyed, also while another screen covers it.
    auto observe = [&](const char* name, void (KVMirroringViewController::*handler)(const Notification&)) {
        // Each token is kept in observers_, and clearing them in the destructor ends the
        // observation.
        observers_.push_back(env_.center->addObserver(name, [weak, handler](const Notification& notification) {
            if (auto screen = weak.lock()) ((*screen).*handler)(notification);
        }));
    };
    observe(KVMirroringServiceDataStreamBeginNotification, &KVMirroringViewController::mirroringServiceDataStreamBegin);
    observe(KVMirroringServiceDataStreamDelayedNotification,
            &KVMirroringViewController::mirroringServiceDataStreamDelayed);
    observe(KVMirroringServiceDataStreamBackToNormalNotification,
            &KVMirroringViewController::mirroringServiceDataStreamBackToNormal);
    observe(platform::system::kApplicationWillEnterForegroundNotification,
            &KVMirroringViewController::applicationWillEnterForeground);
    observe(platform::system::kApplicationDidEnterBackgroundNotification,
            &KVMirroringViewController::receivedApplicationDidEnterBackgroundNotification);

    // The renderer is given the video view to draw into; without that outlet nothing is set.
    if (auto video = mirroringView()) collaborators_.mirroringManager->setRenderingView(video);
    inAnnotationMode_ = false;
}

void KVMirroringViewController::viewWillAppear(bool animated) {
    KVViewController::viewWillAppear(animated);
    // onTop_ lets the foreground and stall handlers act only while this screen is the one shown.
    onTop_ = true;
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("desktop_enter_page");
    // Recognizers are attached only while the screen is shown and removed in viewWillDisappear, so
    // a covered screen sends no touches.
    if (auto touch = touchScreen()) touch->addAllGestureRecognizers();
    platform::ui::Application::shared().setStatusBarHidden(true);
    // The pipeline starts on every appearance, because disappearing stops it.
    startMirroring();
    setupControlMenu();
}

void KVMirroringViewController::viewDidAppear(bool animated) {
    KVViewController::viewDidAppear(animated);
    auto* nav = kvNavigationController();
    // Under the lock mask the menu stays away and annotation waits for an appearance without it.
    if (nav && nav->isMaskLocked()) return;
    collaborators_.controlMenu->showInView(view());
    collaborators_.controlMenu->setDelegate(self());
    // The launch flag is used up once: it is cleared before switching, so later appearances start
    // without ink.
    if (launchInAnnotationMode_) {
        launchInAnnotationMode_ = false;
        switchAnnotationState(true);
        localAnnotationView_->setPenColor(redPenColor());
    }
}

void KVMirroringViewController::viewWillDisappear(bool animated) {
    onTop_ = false;
    if (auto touch = touchScreen()) touch->removeAllGestureRecognizers();
    // The pipeline stops whenever another screen covers this one, and the foreground handler
    // checks onTop_ so that it does not restart it behind that screen.
    collaborators_.mirroringManager->stopMirroringAndServices();
    // switchAnnotationState(false) does nothing when annotation is already off.
    switchAnnotationState(false);
    collaborators_.controlMenu->removeAndClearItems(true);
    removeMaskHud();
    platform::ui::Application::shared().setStatusBarHidden(false);
    KVViewController::viewWillDisappear(animated);
    env_.analytics->endLogPageView(kPageName);
}

void KVMirroringViewController::startMirroring() {
    // Both stall flags are cleared, so the new pipeline gets its own restart and its own give-up.
    logic_.streamStarted();
    // The stages start only when the prepare says the service is ready: a stop that cancelled it (the
    // screen went away meanwhile) must not have them started behind its back.
    std::weak_ptr<KVMirroringManager> weakManager = collaborators_.mirroringManager;
    collaborators_.mirroringManager->prepareServiceWithCompletionBlock([weakManager](bool ready) {
        auto manager = weakManager.lock();
        if (!manager || !ready) return;
        manager->startRendering();
        manager->startDecoding();
        manager->startService();
        manager->startMirroring();
    });
    // The spinner stays until the data-stream-begin handler removes it. showMaskHud does nothing
    // when a spinner is already up.
    showMaskHud();
    collaborators_.mirroringManager->service()->setDataStreamBeginTag();
}

void KVMirroringViewController::setupControlMenu() {
    // Positions are set again on each appearance before any item is built, and the menu handlers
    // read the same rows_.
    rows_ = MenuRows::forDevice(platform::ui::Application::shared().isTablet());
    struct Row {
        int64_t position;
        const char* image;
        const char* title;
    };
    const Row rows[] = {
        {rows_.annotation, kAnnotationRedImage, "kv_control_menu_annotation"},
        {rows_.presentation, "controlmenu_start_playing.png", "kv_mainlauncher_slide_show"},
        {rows_.screenshot, "controlmenu_screenshot.png", "kv_control_menu_screenshot"},
        {rows_.keyboard, "controlmenu_keyboard.png", "kv_control_menu_keyboard"},
        {rows_.camera, "controlmenu_camera.png", "kv_control_menu_camera"},
        {rows_.launcher, "controlmenu_mainlauncher.png", "kv_control_menu_homepage"},
    };
    // Every slot starts null, so a position that no row fills stays empty. Each row's position has
    // to be below MenuRows::kCount.
    controlmenuItemsArray_.assign(MenuRows::kCount, nullptr);
    for (const Row& row : rows)
        controlmenuItemsArray_[static_cast<size_t>(row.position)] =
            std::make_shared<KVControlMenuItem>(row.image, env_.localized(row.title));
    // Row 0 is a toggle, and a long press on it opens the colour bar.
    collaborators_.controlMenu->setupWithItems(controlmenuItemsArray_, true, {rows_.annotation});
    collaborators_.controlMenu->setDelegate(self());
}

// Application

void KVMirroringViewController::applicationWillEnterForeground(const Notification&) {
    // Another screen on top has stopped the pipeline and starts its own things.
    if (!onTop_) return;
    // startMirroring also clears the stall flags and shows the spinner until data flows again.
    startMirroring();
}

void KVMirroringViewController::receivedApplicationDidEnterBackgroundNotification(const Notification&) {
    // Annotation ends on the main thread, and the weak handle skips a screen destroyed before the
    // task runs.
    onMain([weak = std::weak_ptr<KVMirroringViewController>(self())] {
        if (auto screen = weak.lock()) screen->switchAnnotationState(false);
    });
}

// Stream

void KVMirroringViewController::mirroringServiceDataStreamBegin(const Notification&) {
    // The task is always queued, never run inline, even when the notification comes on the main
    // thread.
    RunLoop::main().async([weak = std::weak_ptr<KVMirroringViewController>(self())] {
        if (auto screen = weak.lock()) screen->removeMaskHud();
    });
}

void KVMirroringViewController::mirroringServiceDataStreamDelayed(const Notification& notification) {
    double delay = 0;
    // A missing, non-object or non-numeric delay counts as 0. That still brings the first restart
    // but never a give-up.
    if (notification.userInfo.is_object()) {
        const auto found = notification.userInfo.find("delay");
        if (found != notification.userInfo.end() && found->is_number()) delay = found->get<double>();
    }
    onMain([weak = std::weak_ptr<KVMirroringViewController>(self()), delay] {
        auto screen = weak.lock();
        // A stall of a pipeline this screen no longer shows is not its business.
        if (!screen || !screen->onTop_) return;
        screen->showMaskHud();
        // Example: the first tick, with a delay of 3, restarts; later ticks below 16 only keep the
        // spinner; the tick at 16 closes the connection, and ticks after it do nothing more.
        const auto action = screen->logic_.streamDelayed(delay);
        if (action.restart) screen->collaborators_.mirroringManager->restartMirroringAndServices();
        if (action.giveUp) screen->giveUpConnection();
    });
}

void KVMirroringViewController::giveUpConnection() {
    KVLog("mirroring data delayed: giving the connection up");
    removeMaskHud();
    // The link is closed first, then the close is posted with heartbeat loss as its reason.
    env_.nodeManager->closeConnection();
    env_.nodeManager->postConnectionCloseMessage(KVConnectionCloseReasonHeartbeatLost);
    env_.analytics->event("mirroring_data_delayed_timeout");
}

void KVMirroringViewController::mirroringServiceDataStreamBackToNormal(const Notification&) {
    onMain([weak = std::weak_ptr<KVMirroringViewController>(self())] {
        auto screen = weak.lock();
        if (!screen) return;
        screen->removeMaskHud();
        // Only the restart flag is cleared: a later stall restarts again, while a give-up already
        // made stays until streamStarted.
        screen->logic_.streamBackToNormal();
    });
}

// Touch screen

void KVMirroringViewController::sendTouch(int command, Point viewPoint) {
    // The mirroring manager turns the view point into an absolute point before the command is
    // sent.
    collaborators_.hidManager->sendHIDActionWithCommand(
        command, collaborators_.mirroringManager->absolutePointFromViewPoint(viewPoint));
}

void KVMirroringViewController::fingerDownOnTouchScreen(KVTouchScreen&, Point point) {
    sendTouch(KVHIDCommandTouchDown, point);
}

void KVMirroringViewController::fingerUpOnTouchScreen(KVTouchScreen&, Point point) {
    sendTouch(KVHIDCommandTouchUp, point);
}

void KVMirroringViewController::fingerMoveOnTouchScreen(KVTouchScreen&, Point point) {
    sendTouch(KVHIDCommandTouchMove, point);
}

void KVMirroringViewController::longPressOnTouchScreen(KVTouchScreen&, Point point) {
    // A long press is sent as two commands at the same point, the first one then the second.
    sendTouch(KVHIDCommandLongPressFirst, point);
    sendTouch(KVHIDCommandLongPressSecond, point);
}

void KVMirroringViewController::pinchOnTouchScreen(KVTouchScreen&, int state, double scale) {
    const auto& renderer = collaborators_.mirroringManager->renderer();
    // At a began state the renderer's zoom is kept. Each later move sets that zoom times the
    // gesture's scale, so a kept 1.5 with a scale of 2 gives 3.
    if (auto zoom = logic_.pinch(state, scale, renderer->scale())) renderer->setScale(*zoom);
}

void KVMirroringViewController::panOnTouchScreen(KVTouchScreen&, int state, uint64_t, Point point) {
    auto video = mirroringView();
    // Without the video view the size is zero and logic_.pan drops every move, though a began
    // state still records its point.
    const platform::graphics::Size size = video ? video->frame().size : platform::graphics::Size{};
    if (auto step = logic_.pan(state, point, size)) collaborators_.mirroringManager->renderer()->addOffset(*step);
}

// Hidden keyboard

void KVMirroringViewController::keyboardDidReceiveKey(KVKeyboard&, int key) {
    // Only the low byte of the key is sent, so 0x141 becomes 0x41. Each key goes as a down and
    // then an up.
    const auto value = static_cast<uint8_t>(key & 0xFF);
    collaborators_.hidManager->sendKeyboardActionWithCommand(KVHIDCommandKeyDown, value);
    collaborators_.hidManager->sendKeyboardActionWithCommand(KVHIDCommandKeyUp, value);
}

void KVMirroringViewController::keyboardDidReceiveText(KVKeyboard&, const std::string& text) {
    collaborators_.hidManager->sendKeyboardActionWithCommand(KVKeyboardCommandText, std::optional<std::string>(text));
}

// Annotation

void KVMirroringViewController::switchAnnotationState(bool on) {
    if (on) {
        // The layer is made once, on first use, sized to the screen's bounds at that moment, and
        // reused from then on.
        if (!localAnnotationView_) {
            KVLocalAnnotationView::Environment layerEnv;
            layerEnv.manager = collaborators_.annotationManager;
            layerEnv.nodeManager = env_.nodeManager;
            layerEnv.videoRender = collaborators_.mirroringManager->renderer();
            localAnnotationView_ = KVLocalAnnotationView::create(view()->bounds(), layerEnv);
        }
        // When annotation is already on, nothing is selected or sent again, so repeated pen
        // choices only change the pen.
        if (inAnnotationMode_) return;
        collaborators_.controlMenu->menuListSelectItemAtIndex(rows_.annotation);
        // Sends enter-annotation to the display.
        localAnnotationView_->addToView(*view(), self());
        inAnnotationMode_ = true;
        return;
    }
    // Turning annotation off when it is already off does nothing, so callers need not check first.
    if (!inAnnotationMode_) return;
    localAnnotationView_->remove();
    // The menu icon goes back to red whatever tool was chosen last.
    setAnnotationIcon(kAnnotationRedImage);
    collaborators_.controlMenu->menuListDeselectItemAtIndex(rows_.annotation);
    inAnnotationMode_ = false;
}

void KVMirroringViewController::didReceivedRemoteAnnotationState(bool on) {
    // Only the display ending annotation matters here; a remote start is ignored.
    if (on) return;
    // The navigation state is the main thread's: read it there.
    RunLoop::main().async([weak = std::weak_ptr<KVMirroringViewController>(self())] {
        auto screen = weak.lock();
        // Without a navigation controller the screen is off its stack, and annotation is left as
        // it is.
        if (screen && screen->navigationController()) screen->switchAnnotationState(false);
    });
}

void KVMirroringViewController::setAnnotationIcon(const char* imageName) {
    const auto index = static_cast<size_t>(rows_.annotation);
    // Does nothing before setupControlMenu has filled the item array, or when the annotation slot
    // is empty.
    if (index < controlmenuItemsArray_.size() && controlmenuItemsArray_[index])
        controlmenuItemsArray_[index]->setIconImage(Image::named(imageName));
}

// Control menu

void KVMirroringViewController::menuListDidSelectedAtIndex(const IndexPath& indexPath) {
    const int64_t row = indexPath.row;
    // Rows are compared with rows_, so they follow the device's layout; a row that matches none
    // does nothing.
    if (row == rows_.annotation) {
        env_.analytics->event("desktop_enter_annotation");
        switchAnnotationState(true);
        // Annotation entered from the menu always starts with the red pen.
        localAnnotationView_->setPenColor(redPenColor());
        showAnnotationLongPressTips();
    } else if (row == rows_.presentation) {
        env_.analytics->event("desktop_click_courseware");
        startSlideShow();
    } else if (row == rows_.screenshot) {
        env_.analytics->event("desktop_click_screenshot");
        doScreenshot();
    } else if (row == rows_.keyboard) {
        env_.analytics->event("desktop_click_keyboard");
        popupKeyboard();
    } else if (row == rows_.camera) {
        env_.analytics->event("desktop_click_camera");
        // Annotation is ended before going to the camera.
        switchAnnotationState(false);
        if (auto* nav = kvNavigationController()) nav->naviToCameraView();
    } else if (row == rows_.launcher) {
        env_.analytics->event("desktop_click_home");
        auto* nav = kvNavigationController();
        if (!nav) return;
        // When a launcher is already on the stack, the stack is popped back to it; otherwise
        // naviToMainLauncherView is used.
        if (auto launcher = nav->getMainLauncherController()) {
            nav->popToViewController(launcher.get(), true);
        } else {
            nav->naviToMainLauncherView();
        }
    }
}

void KVMirroringViewController::menuListDidDeselectedAtIndex(const IndexPath& indexPath) {
    if (indexPath.row == rows_.annotation) switchAnnotationState(false);
}

void KVMirroringViewController::choosePen(const char* event, const char* iconImage, const Color& color) {
    env_.analytics->event(event);
    setAnnotationIcon(iconImage);
    // Picking a colour from the bar turns annotation on when it is off, so the pen has a layer to
    // act on.
    switchAnnotationState(true);
    localAnnotationView_->setPenColor(color);
}

void KVMirroringViewController::redButtonDidClicked(platform::ui::Button&) {
    choosePen("desktop_click_red_color", kAnnotationRedImage, redPenColor());
}

void KVMirroringViewController::greenButtonDidClicked(platform::ui::Button&) {
    choosePen("desktop_click_green_color", kAnnotationGreenImage, greenPenColor());
}

void KVMirroringViewController::blueButtonDidClicked(platform::ui::Button&) {
    choosePen("desktop_click_blue_color", kAnnotationBlueImage, bluePenColor());
}

void KVMirroringViewController::eraserButtonDidClicked(platform::ui::Button&) {
    env_.analytics->event("desktop_click_eraser");
    setAnnotationIcon(kAnnotationEraserImage);
    switchAnnotationState(true);
    // Unlike the pens, no colour is set; only eraser mode is turned on.
    localAnnotationView_->setEraserMode(true);
}

void KVMirroringViewController::menuListViewDidShown() {
    // The hidden keyboard is closed whenever the menu list opens.
    if (auto field = keyboard()) field->hide();
}

// Actions of the menu

void KVMirroringViewController::startSlideShow() {
    if (auto* nav = kvNavigationController()) nav->naviToPPTModeView();
}

void KVMirroringViewController::popupKeyboard() {
    if (auto field = keyboard()) field->popup();
}

std::string KVMirroringViewController::formatted(const std::string& key, const std::string& argument) const {
    // The argument is put in place of the text's "%s" as it stands; it is never read as a format.
    std::string text = env_.localized(key);
    // Only the first "%s" is replaced, and a text without one is returned unchanged: "Failed: %s"
    // with "timeout" gives "Failed: timeout".
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

void KVMirroringViewController::doScreenshot() {
    std::weak_ptr<KVMirroringViewController> weak = self();
    // strtod reads the version's leading number, so "6.1.3" gives 6.1, which is below 7 and uses
    // the decoder's frame. A string with no leading number gives 0 and takes that path too.
    if (std::strtod(platform::ui::Application::shared().systemVersion().c_str(), nullptr) < kViewSnapshotSystemVersion) {
        collaborators_.mirroringManager->decoder()->screenshotCurrentFrameWithCompletionBlock(
            [weak](std::optional<Image> image, std::optional<KVError> error) {
                // On success the image is saved straight from the callback, on whatever thread it
                // runs; only the failure notice is moved to the main thread.
                if (image) {
                    if (auto screen = weak.lock()) screen->saveScreenshot(platform::graphics::makeImage(std::move(*image)));
                    return;
                }
                // Without an error the reason is empty, so the notice shows the text with nothing
                // in place of "%s".
                const std::string reason = error ? error->description : std::string();
                RunLoop::main().async([weak, reason] {
                    if (auto screen = weak.lock())
                        screen->showHudWithMessage(screen->formatted("screenshot__error_fail", reason));
                });
            });
        return;
    }
    // The screen as shown: the picture, the ink and any notice over them.
    saveScreenshot(platform::graphics::makeImage(imageRepresentation(*view())));
}

void KVMirroringViewController::saveScreenshot(ImagePtr image) {
    std::weak_ptr<KVMirroringViewController> weak = self();
    collaborators_.fileInfoStore->writeImageToAlbum(
        std::move(image), [weak](KVLocalFileInfoPtr, std::optional<KVError> error) {
            // The result notice is always shown from the main thread. A failure puts the store's
            // error description into the text.
            RunLoop::main().async([weak, error] {
                auto screen = weak.lock();
                if (!screen) return;
                screen->showHudWithMessage(error ? screen->formatted("screenshot_fail", error->description)
                                                 : screen->env_.localized("screenshot_success"));
            });
        });
}

// Notices

void KVMirroringViewController::showHudWithMessage(const std::string& text) {
    KVNotices::showDetail(view(), text, kNoticeDuration);
}

void KVMirroringViewController::showMaskHud() {
    // There is at most one spinner: a second call while one is shown does nothing, and
    // removeMaskHud resets the handle so the next call makes a new one.
    if (maskHud_) return;
    maskHud_ = KVNotices::showSpinner(view(), std::string());
    // A hidden spinner takes itself out of the view.
    if (maskHud_) maskHud_->setRemovesFromSuperviewOnHide(true);
}

void KVMirroringViewController::removeMaskHud() {
    if (!maskHud_) return;
    maskHud_->hide(true);
    maskHud_.reset();
}

void KVMirroringViewController::showAnnotationLongPressTips() {
    const int64_t shown = env_.defaults->integer(kAnnotationTipsKey);
    // The number of shows is kept in user defaults, so the tip appears at most kAnnotationTipShows
    // times, counted across launches.
    if (shown >= kAnnotationTipShows) return;
    KVNotices::showDetail(view(), env_.localized("kv_mirroring_annotation_tips"), kTipDuration);
    env_.defaults->setInteger(kAnnotationTipsKey, shown + 1);
    env_.defaults->synchronize();
}
