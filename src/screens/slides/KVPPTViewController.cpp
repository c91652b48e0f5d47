/*
 * Runs the slide-show screen. viewDidLoad builds the engine: a KVPPTManager for messages to the
 * display, a KVPPTSlideImageSide for slide and thumbnail images, and a KVPPTShowController holding
 * the show's state, whose delegate this screen is. The controller's reports become labels, a
 * spinner, a retry dialog and control-menu state. Buttons, the slide tap and the menu go to the
 * show controller or switch a sub-mode. Annotation and laser pen share a full-screen copy of the
 * slide, and blank screen blanks the display; entering one leaves the others. viewWillAppear lays
 * out and starts the show. viewWillDisappear stores it and stops thumbnails.
 */
#include "screens/slides/KVPPTViewController.h"

#include <cmath>

#include "link/KVNodeManager.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Application.h"
#include "platform/ui/Application.h"
#include "screens/KVArtwork.h"
#include "screens/KVNotices.h"
#include "screens/annotation/KVLaserpenView.h"
#include "screens/annotation/KVPPTAnnotationView.h"
#include "screens/navigation/KVNavigationController.h"
#include "screens/slides/KVPPTSlideImageLoader.h"
#include "transfer/KVFileTransmitManager.h"
#include "transfer/KVPPTSlideImages.h"

using platform::foundation::Notification;
using platform::foundation::RunLoop;
using platform::graphics::Color;
using platform::graphics::Image;
using platform::graphics::Rect;
using platform::ui::Application;

namespace {

// The notification of the camera screen: the user sent the photo. A running show stops.
constexpr const char* kCameraUploadDidClickNotification = "didClickedUploadInCamera";
// Page name used for analytics page views and for log lines.
constexpr const char* kPageName = "KVPPTViewController";

std::shared_ptr<KVAnnotationManager> annotationManagerFor(const KVScreenEnvironment& env) {
    // The process-wide engine in the app; one of its own on a test's link.
    if (env.nodeManager.get() == &KVNodeManager::sharedInstance())
        return KVAnnotationManager::sharedInstance().shared_from_this();
    return KVAnnotationManager::create(env.nodeManager);
}

Color penColor(unsigned colorMode) {
    // Green and blue have their own colours. Every other mode, red included, gives red.
    switch (colorMode) {
        case KVPenModeGreen:
            return {192.0 / 255.0, 1, 0, 1};
        case KVPenModeBlue:
            return {0, 0, 1, 1};
        default:
            return {1, 0, 0, 1};
    }
}

const char* annotationIcon(unsigned colorMode) {
    // Icon for the annotation menu item. Red and any unlisted mode show the plain enabled icon.
    switch (colorMode) {
        case KVPenModeGreen:
            return "controlmenu_annotation_greenpen.png";
        case KVPenModeBlue:
            return "controlmenu_annotation_bluepen.png";
        case KVPenModeEraser:
            return "controlmenu_annotation_eraser_normal.png";
        default:
            return "controlmenu_annotation_enabled.png";
    }
}

}  // namespace

KVPPTViewController::MenuRows KVPPTViewController::menuRows(bool tablet) {
    MenuRows rows;
    // These rows must match the item order in setupPPTControlMenu. On a tablet, blank, camera and
    // home are items 3, 4 and 5. On a phone, camera and home come first and blank is last at 5.
    // The annotation, laser pen and play rows keep MenuRows' own values.
    if (tablet) {
        rows.blank = 3;
        rows.camera = 4;
        rows.home = 5;
    } else {
        rows.camera = 3;
        rows.home = 4;
        rows.blank = 5;
    }
    return rows;
}

// A null menu falls back to the shared control menu. The row layout is chosen once, from the
// device type.
KVPPTViewController::KVPPTViewController(KVScreenEnvironment environment, std::shared_ptr<KVControlMenu> menu,
                                         KVPPTShowTimings timings, std::shared_ptr<KVPPTImageSource> imageSource)
    : env_(environment.resolved()),
      menu_(menu ? std::move(menu) : KVControlMenu::sharedInstance().shared_from_this()),
      timings_(timings),
      rows_(menuRows(Application::shared().isTablet())),
      imageSource_(std::move(imageSource)) {}

KVPPTViewController::~KVPPTViewController() {
    // core_ and images_ exist only after viewDidLoad, hence the null checks.
    if (core_) core_->leave();
    // The image side may outlive the screen (the engine's queue may hold the show that holds it): its
    // thread ends with the screen.
    if (images_) images_->stopDownloadThumbnailThread();
}

KVNavigationController* KVPPTViewController::kvNavigationController() const {
    return dynamic_cast<KVNavigationController*>(navigationController());
}

std::shared_ptr<KVPPTView> KVPPTViewController::pptView() const {
    // Returns null instead of making view() load the view. const_cast is needed because view() is
    // not const.
    if (!isViewLoaded()) return nullptr;
    return std::dynamic_pointer_cast<KVPPTView>(const_cast<KVPPTViewController*>(this)->view());
}

template <class Work>
void KVPPTViewController::onMainQueue(Work work) {
    // The screen is held weakly, so work is skipped once the screen is gone. It runs at once when
    // already on the main run loop; otherwise it is posted there.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    auto task = [weak, work] {
        if (auto screen = std::static_pointer_cast<KVPPTViewController>(weak.lock())) work(*screen);
    };
    if (RunLoop::main().isCurrent()) {
        task();
    } else {
        RunLoop::main().async(task);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Screen life

void KVPPTViewController::loadView() { setView(KVPPTView::make(*this)); }

void KVPPTViewController::viewDidLoad() {
    KVViewController::viewDidLoad();
    auto v = pptView();
    const bool tablet = Application::shared().isTablet();
    v->setBackgroundColor(KVArtwork::pattern("bg.png", KVArtwork::background()));
    v->navigBarView()->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    if (!tablet) v->thumbnailView()->setBackgroundColor(KVArtwork::pattern("thumbnailBg_280w", KVArtwork::surface()));
    v->titleLabel()->setText(env_.localized("kv_mainlauncher_slide_show"));
    v->cancelButton()->setTitle(env_.localized("kv_common_back"));

    // The newest engine takes the display's presentation answers.
    pptManager_ = KVPPTManager::create(env_.nodeManager);
    // The strip takes the view's table. The image side gets the slide view, the strip, and either
    // the injected image source or, without one, the transfer manager.
    strip_ = KVPPTThumbnailStrip::create(v->tableView(), tablet);
    KVPPTSlideImageSide::Parts parts;
    parts.slideView = v->detailImageView();
    parts.strip = strip_;
    parts.source = imageSource_;
    if (!imageSource_) parts.transferManager = env_.transfers();
    parts.slideCache = KVPPTCacheFolder();
    images_ = KVPPTSlideImageSide::create(std::move(parts));
    // Order of wiring: the show controller needs the manager and the image side, the image side
    // then gets the show state back, and the manager's delegate is set last, once the show
    // controller is complete.
    core_ = std::make_shared<KVPPTShowController>(pptManager_, env_.nodeManager, images_, timings_);
    images_->setShowState(core_);
    core_->setDelegate(std::static_pointer_cast<KVPPTViewController>(shared_from_this()));
    pptManager_->setDelegate(core_);

    // The full-screen image and its layers: made once, added while a mode uses them.
    const Rect bounds = v->bounds();
    // This frame is replaced by the view's bounds each time the full-screen image opens.
    fullScreenBgView_ = std::make_shared<platform::ui::View>(Rect{0, 0, bounds.height(), bounds.width()});
    fullScreenBgView_->setBackgroundColor(Color::black());
    fullScreenBgView_->setHidden(true);
    v->addSubview(fullScreenBgView_);
    // Its real frame is set from the slide's place and calculateAnnotationFrame when a mode opens.
    annotationPPTImageView_ = std::make_shared<platform::ui::ImageView>(Rect{0, 0, 10, 10});
    annotationPPTImageView_->setContentMode(platform::ui::ContentMode::AspectFit);
    annotationPPTImageView_->setHidden(true);
    v->addSubview(annotationPPTImageView_);
    const auto annotationManager = annotationManagerFor(env_);
    // The annotation view and the laser pen share one annotation engine.
    pptAnnotationView_ = KVPPTAnnotationView::create(Rect{0, 0, 10, 10}, annotationManager);
    laserpenView_ = std::make_shared<KVLaserpenView>(Rect{}, annotationManager);

    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    // Notifications may be posted off the main thread, so the handler posts uploadButtonDidClicked
    // to the main loop and holds the screen weakly.
    auto stopOnMain = [weak](const Notification&) {
        RunLoop::main().async([weak] {
            if (auto screen = std::static_pointer_cast<KVPPTViewController>(weak.lock())) screen->uploadButtonDidClicked();
        });
    };
    cameraUploadObserver_ = env_.center->addObserver(kCameraUploadDidClickNotification, stopOnMain);
    backgroundObserver_ =
        env_.center->addObserver(platform::system::kApplicationDidEnterBackgroundNotification, stopOnMain);
    // Play info is restored only after every part and delegate is wired.
    core_->restorePPTPlayInfo();
}

void KVPPTViewController::viewWillAppear(bool animated) {
    KVViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("ppt_play_enter_page");
    auto v = pptView();
    if (firstAppearance_) {
        // Laying out first makes the image side read the slide view's real frame.
        v->layoutIfNeeded();
        images_->prepareAtFirstAppearance(v->detailImageView()->frame(), v->thumbnailView().get());
        v->detailImageView()->initialize();
        firstAppearance_ = false;
    }
    KVPPTSlideLayout layout;
    // The slide layout is handed over on every appearance, not only the first.
    layout.viewSize = v->bounds().size;
    layout.thumbnailList = v->tableView()->frame().size;
    layout.tablet = Application::shared().isTablet();
    core_->setSlideLayout(layout);
    // Rebuilding the menu runs showDidReset. The playing state is then applied and the show
    // started.
    setupPPTControlMenu();
    setControlPlayingMode(isPPTPlaying());
    startToPlayPPT();
}

void KVPPTViewController::viewDidAppear(bool animated) {
    KVViewController::viewDidAppear(animated);
    auto* nav = kvNavigationController();
    if (nav && nav->isMaskLocked()) return;  // the lock mask shows the menu again on unlock
    menu_->showInView(view());
    menu_->setDelegate(std::static_pointer_cast<KVPPTViewController>(shared_from_this()));
}

void KVPPTViewController::viewWillDisappear(bool animated) {
    // Play info is stored before the show is left.
    core_->storePPTPlayInfo();
    core_->leave();
    // Whichever way the show is left (home, camera, a closed connection), its thumbnails stop coming; the
    // next start fetches what is still missing.
    images_->stopDownloadThumbnailThread();
    if (alertView_ && alertView_->isVisible()) {
        // The delegate is cleared first, so dismissing the alert does not reach
        // didDismissWithButtonIndex and trigger a return or a retry.
        alertView_->setDelegate({});
        alertView_->dismissWithClickedButtonIndex(alertView_->cancelButtonIndex(), false);
    }
    alertView_.reset();
    // Menu items are removed. setupPPTControlMenu builds them again on the next appearance.
    menu_->removeAndClearItems(true);
    KVViewController::viewWillDisappear(animated);
    env_.analytics->endLogPageView(kPageName);
}

// ---------------------------------------------------------------------------------------------------------
// The user

void KVPPTViewController::onPrevButtonClicked() {
    // Previous is ignored unless a show is playing and isLastSlideResultReceived holds.
    if (!isPPTPlaying() || !core_->isLastSlideResultReceived()) return;
    env_.analytics->event("ppt_play_click_prev_page");
    core_->onPrevButtonClicked();
}

void KVPPTViewController::onNextButtonClicked() {
    env_.analytics->event("ppt_play_click_next_page");
    // Next goes straight to the show controller; the slide tap takes the same path.
    core_->doPlayNextPage();
}

void KVPPTViewController::detailImageViewDidTapped() {
    env_.analytics->event("ppt_play_tap_center_image");
    core_->doPlayNextPage();
}

void KVPPTViewController::onCancelButtonClicked() {
    env_.analytics->event("ppt_play_click_back");
    // The show is left and the thumbnail thread stopped before the screen is popped.
    core_->leave();
    images_->stopDownloadThumbnailThread();
    returnToMainLauncher();
}

void KVPPTViewController::playButtonDidClicked() { core_->playButtonDidClicked(); }

void KVPPTViewController::returnToMainLauncher() {
    auto* nav = kvNavigationController();
    if (!nav) {
        KVLog("%s: not in the app's navigation stack", kPageName);
        return;
    }
    // A launcher already in the stack is popped back to; otherwise the navigation controller is
    // asked to show one.
    if (auto launcher = nav->getMainLauncherController()) {
        nav->popToViewController(launcher.get(), true);
    } else {
        nav->naviToMainLauncherView();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Waiting and failing

void KVPPTViewController::showDidBeginLoading() {
    if (auto window = Application::shared().keyWindow()) hud_ = KVNotices::showSpinner(window, "");
    // The menu dot stays disabled while loading. showDidEndLoading enables it again when it hides
    // the spinner.
    menu_->setDotViewEnabled(false);
    images_->setThumbnailsEnabled(true);
}

void KVPPTViewController::showDidEndLoading() {
    if (!hud_) return;
    hud_->hide(true);
    hud_.reset();
    menu_->setDotViewEnabled(true);
}

void KVPPTViewController::showStartPlayErrorDialog(const std::string& text) {
    auto self = std::static_pointer_cast<KVPPTViewController>(shared_from_this());
    // One alert is kept and reused; later errors only replace its message.
    if (!alertView_) {
        alertView_ = std::make_shared<platform::ui::AlertView>("", text, self, env_.localized("kv_common_cancel"),
                                                               std::vector<std::string>{env_.localized("kv_common_retry")});
    }
    alertView_->setDelegate(self);
    alertView_->setMessage(text);
    alertView_->show();
}

void KVPPTViewController::didDismissWithButtonIndex(platform::ui::AlertView& alert, long index) {
    // By index, not by the buttons' localised titles, which could be alike in some language.
    if (index == alert.cancelButtonIndex()) {
        returnToMainLauncher();
    } else if (index == alert.firstOtherButtonIndex()) {
        startToPlayPPT();
    }
}

// ---------------------------------------------------------------------------------------------------------
// The show's reports

void KVPPTViewController::setPageNumTextWithPage(uint64_t page, uint64_t totalPage) {
    // Shown as page over total, for example 3/12.
    if (auto v = pptView()) v->currentPageNumLabel()->setText(std::to_string(page) + "/" + std::to_string(totalPage));
}

void KVPPTViewController::initPPTPlayInfo() {
    auto v = pptView();
    v->currentPageNumLabel()->setHidden(false);
    const std::string name = core_->pptFileName();
    // An empty file name falls back to the localised slide-show title.
    v->titleLabel()->setText(name.empty() ? env_.localized("kv_mainlauncher_slide_show") : name);
    setPageNumTextWithPage(core_->currentPage(), core_->totalPage());
}

void KVPPTViewController::showHudWithMessage(const std::string& text) { KVNotices::showDetail(view(), text, 1.5); }

void KVPPTViewController::showDidStartPlaying() {
    initPPTPlayInfo();
    // The pen width follows the image side's scale factor.
    if (pptAnnotationView_) pptAnnotationView_->setPenWidthScale(static_cast<float>(images_->scaleFactor()));
    setControlPlayingMode(true);
    switchControlMenuPlayStopItemState(true);
}

// Returns every control to the not-playing state. Menu items are turned off and deselected, the
// labels become empty, the default title and 0/0, each sub-mode is left, and the images are reset.
void KVPPTViewController::showDidReset() {
    setControlPlayingMode(false);
    switchControlMenuPlayStopItemState(false);
    menu_->menuListDeselectAllItems();
    menu_->refreshMenuListWithAnimation(false);
    auto v = pptView();
    v->playTimeLabel()->setText("");
    v->titleLabel()->setText(env_.localized("kv_mainlauncher_slide_show"));
    v->currentPageNumLabel()->setText("0/0");
    exitAnnotationMode();
    exitLaserpenMode();
    exitBlankScreenMode();
    inBlackScreenMode_ = false;
    images_->resetViews();
}

void KVPPTViewController::showDidChangePage(int option) {
    setPageNumTextWithPage(core_->currentPage(), core_->totalPage());
    // Option 0 updates only the page number. Any other option is passed on so the image side turns
    // the page.
    if (option != 0) images_->turnPPTPageWithOption(option);
}

void KVPPTViewController::showDidSendPagingCommand() {
    // The display shows the slide again: the blank state ends there by itself.
    if (!inBlackScreenMode_) return;
    inBlackScreenMode_ = false;
    menu_->menuListDeselectItemAtIndex(rows_.blank);
}

void KVPPTViewController::showPlayTimeDidChange(uint64_t elapsedSeconds) {
    if (auto v = pptView())
        v->playTimeLabel()->setText(KVPPTShowController::playTimeText(env_.localized("ppt_playtime_format"), elapsedSeconds));
}

void KVPPTViewController::showLargeImageDidArrive(uint64_t, const std::string& filePath) {
    if (!annotationPPTImageView_ || annotationPPTImageView_->isHidden()) return;  // the user left the full screen
    const Rect r = calculateAnnotationFrame();
    // The large image is loaded at the size of the full-screen frame.
    if (auto image = KVPPTSlideImageLoader::load(filePath, static_cast<int>(r.width()), static_cast<int>(r.height())))
        annotationPPTImageView_->setImage(image);
}

// ---------------------------------------------------------------------------------------------------------
// The menu

void KVPPTViewController::setupPPTControlMenu() {
    const bool tablet = Application::shared().isTablet();
    auto annotation = std::make_shared<KVControlMenuItem>("controlmenu_annotation_enabled.png",
                                                          "controlmenu_annotation_disabled.png", false,
                                                          env_.localized("kv_control_menu_annotation"));
    auto laser = std::make_shared<KVControlMenuItem>("controlmenu_laserpen_enabled.png",
                                                     "controlmenu_laserpen_disabled.png", false,
                                                     env_.localized("kv_control_menu_laserpen"));
    auto playStop = std::make_shared<KVControlMenuItem>("controlmenu_start_playing.png",
                                                        env_.localized("kv_control_menu_startshow"));
    auto blank = std::make_shared<KVControlMenuItem>("controlmenu_blackscreen_enabled.png",
                                                     "controlmenu_blackscreen_disabled.png", true,
                                                     env_.localized("kv_control_menu_blankscreen"));
    auto camera = std::make_shared<KVControlMenuItem>("controlmenu_camera.png", env_.localized("kv_control_menu_camera"));
    auto home =
        std::make_shared<KVControlMenuItem>("controlmenu_mainlauncher.png", env_.localized("kv_control_menu_homepage"));
    if (tablet) {
        // Tablet and phone lists differ only in where blank goes, which is what menuRows records.
        controlmenuItemsArray_ = {annotation, laser, playStop, blank, camera, home};
    } else {
        controlmenuItemsArray_ = {annotation, laser, playStop, camera, home, blank};
    }
    // The annotation, laser pen and blank rows are passed as a separate set; these are also the
    // rows whose deselection leaves a mode.
    menu_->setupWithItems(controlmenuItemsArray_, true, {rows_.annotation, rows_.laserpen, rows_.blank});
    menu_->setDelegate(std::static_pointer_cast<KVPPTViewController>(shared_from_this()));
    // The timer is stopped and the screen reset, so a rebuilt menu always starts from the
    // not-playing state.
    core_->stopPPTTimer();
    showDidReset();
}

void KVPPTViewController::setControlPlayingMode(bool playing) {
    // Only the sub-mode items follow the playing state. Rows past the item count are skipped.
    for (long row : {rows_.annotation, rows_.laserpen, rows_.blank}) {
        if (static_cast<size_t>(row) < controlmenuItemsArray_.size()) controlmenuItemsArray_[row]->setStateEnabled(playing);
    }
}

void KVPPTViewController::switchControlMenuPlayStopItemState(bool playing) {
    if (static_cast<size_t>(rows_.playStop) >= controlmenuItemsArray_.size()) return;
    controlmenuItemsArray_[rows_.playStop]->showPlayStop(playing, env_.localized("kv_control_menu_startshow"),
                                                         env_.localized("kv_control_menu_endshow"));
}

void KVPPTViewController::menuListDidSelectedAtIndex(const platform::ui::IndexPath& indexPath) {
    const long row = indexPath.row;
    if (row < 0 || static_cast<size_t>(row) >= controlmenuItemsArray_.size()) return;
    if (row == rows_.annotation) {
        env_.analytics->event("ppt_play_click_annotation");
        enterAnnotationModeWithColor(KVPenModeRed);
    } else if (row == rows_.laserpen) {
        env_.analytics->event("ppt_play_click_laserpen");
        enterLaserpenMode();
    } else if (row == rows_.blank) {
        env_.analytics->event("ppt_play_click_black_screen");
        enterBlankScreenMode();
    } else if (row == rows_.playStop) {
        env_.analytics->event("ppt_play_click_end_playing");
        // The item itself records whether the show runs. If it does, the show stops and the item
        // flips back; otherwise the show starts.
        if (controlmenuItemsArray_[rows_.playStop]->isPlaying()) {
            stopPlayingPPT();
            switchControlMenuPlayStopItemState(false);
        } else {
            startToPlayPPT();
        }
    } else if (row == rows_.camera) {
        env_.analytics->event("ppt_play_click_camera");
        // Annotation is left before the camera screen opens.
        exitAnnotationMode();
        if (auto* nav = kvNavigationController()) nav->naviToCameraView();
    } else if (row == rows_.home) {
        env_.analytics->event("ppt_play_click_home");
        returnToMainLauncher();
    }
}

void KVPPTViewController::menuListDidDeselectedAtIndex(const platform::ui::IndexPath& indexPath) {
    if (indexPath.row == rows_.annotation) {
        exitAnnotationMode();
    } else if (indexPath.row == rows_.laserpen) {
        exitLaserpenMode();
    } else if (indexPath.row == rows_.blank) {
        exitBlankScreenMode();
    }
}

void KVPPTViewController::setAnnotationItemIcon(const char* imageName) {
    if (static_cast<size_t>(rows_.annotation) < controlmenuItemsArray_.size())
        controlmenuItemsArray_[rows_.annotation]->setIconImage(Image::named(imageName));
}

void KVPPTViewController::applyPenMode(unsigned colorMode) {
    // Eraser mode turns the eraser on. Modes up to KVPenModeBlue set a colour from penColor. Any
    // other mode changes nothing here.
    if (colorMode == KVPenModeEraser) {
        pptAnnotationView_->setEraserMode(true);
    } else if (colorMode <= KVPenModeBlue) {
        pptAnnotationView_->setPenColor(penColor(colorMode));
    }
}

void KVPPTViewController::colourButtonDidClicked(const char* event, unsigned colorMode) {
    env_.analytics->event(event);
    // The click is logged before the playing check.
    if (!isPPTPlaying()) return;
    setAnnotationItemIcon(annotationIcon(colorMode));
    enterAnnotationModeWithColor(colorMode);
    // Entering applies the pen only when it opens or switches the full-screen image. This second
    // call covers annotation already being on, where entering returns early.
    applyPenMode(colorMode);
}

void KVPPTViewController::redButtonDidClicked(platform::ui::Button&) {
    colourButtonDidClicked("ppt_play_click_red_color", KVPenModeRed);
}

void KVPPTViewController::greenButtonDidClicked(platform::ui::Button&) {
    colourButtonDidClicked("ppt_play_click_green_color", KVPenModeGreen);
}

void KVPPTViewController::blueButtonDidClicked(platform::ui::Button&) {
    colourButtonDidClicked("ppt_play_click_blue_color", KVPenModeBlue);
}

void KVPPTViewController::eraserButtonDidClicked(platform::ui::Button&) {
    colourButtonDidClicked("ppt_play_click_eraser", KVPenModeEraser);
}

// ---------------------------------------------------------------------------------------------------------
// Sub-modes

void KVPPTViewController::enterAnnotationModeWithColor(unsigned colorMode) {
    if (!isPPTPlaying()) return;
    // From laser pen, the full-screen image stays and only the layers are swapped.
    if (inLaserPenMode_) {
        switchBetweenLaserAndAnnotationMode(true, colorMode);
        return;
    }
    // Blank screen is left first, even when annotation turns out to be on already.
    exitBlankScreenMode();
    if (inAnnotationMode_) return;
    showLargeResolutionImageView(true, colorMode);
    inAnnotationMode_ = true;
    // Once the image is up, the current page is requested again through jumpToPage.
    core_->jumpToPage(core_->currentPage());
    menu_->menuListSelectItemAtIndex(rows_.annotation);
}

void KVPPTViewController::exitAnnotationMode() {
    if (!inAnnotationMode_) return;
    hideLargeResolutionImageView(true);
    inAnnotationMode_ = false;
    // The icon goes back to the plain enabled image, replacing any colour or eraser icon.
    setAnnotationItemIcon("controlmenu_annotation_enabled.png");
    menu_->menuListDeselectItemAtIndex(rows_.annotation);
}

void KVPPTViewController::enterLaserpenMode() {
    if (!isPPTPlaying()) return;
    if (inAnnotationMode_) {
        switchBetweenLaserAndAnnotationMode(false, KVPenModeLaser);
        return;
    }
    exitBlankScreenMode();
    if (inLaserPenMode_) return;
    showLargeResolutionImageView(false, KVPenModeLaser);
    inLaserPenMode_ = true;
    core_->jumpToPage(core_->currentPage());
}

void KVPPTViewController::exitLaserpenMode() {
    if (!inLaserPenMode_) return;
    hideLargeResolutionImageView(false);
    inLaserPenMode_ = false;
    menu_->menuListDeselectItemAtIndex(rows_.laserpen);
}

void KVPPTViewController::enterBlankScreenMode() {
    if (!isPPTPlaying()) return;
    // Blank screen cannot run beside either full-screen mode, so both are left first.
    exitAnnotationMode();
    exitLaserpenMode();
    if (inBlackScreenMode_) return;
    // showDidSendPagingCommand clears this flag when paging shows the slide again.
    pptManager_->sendSetBlackScreenMessage(true);
    inBlackScreenMode_ = true;
}

void KVPPTViewController::exitBlankScreenMode() {
    if (!inBlackScreenMode_) return;
    pptManager_->sendSetBlackScreenMessage(false);
    inBlackScreenMode_ = false;
    menu_->menuListDeselectItemAtIndex(rows_.blank);
}

void KVPPTViewController::didReceivedRemoteAnnotationState(bool on) {
    // Only a remote switch-off is acted on. The report may arrive off the main thread.
    if (on) return;
    onMainQueue([](KVPPTViewController& screen) { screen.exitAnnotationMode(); });
}

// ---------------------------------------------------------------------------------------------------------
// The full-screen image

Rect KVPPTViewController::calculateAnnotationFrame() const {
    const auto size = images_->annotationImageSize();
    auto v = pptView();
    const Rect bounds = v ? v->bounds() : Rect{};
    // The image is centred when smaller than the view, else placed at the origin. An 800×600 image
    // in 1024×768 gets (112, 84).
    const double x = size.width < bounds.width() ? (bounds.width() - size.width) / 2 : 0;
    const double y = size.height < bounds.height() ? (bounds.height() - size.height) / 2 : 0;
    return {x, y, size.width, size.height};
}

void KVPPTViewController::showLargeResolutionImageView(bool annotation, unsigned colorMode) {
    auto v = pptView();
    const Rect r = calculateAnnotationFrame();
    // The large image of the current slide: shown now when it is on the phone, else when it arrives.
    platform::graphics::ImagePtr large;
    // A path comes back only when the large image is already on the phone. Otherwise
    // showLargeImageDidArrive shows it when it comes.
    if (auto path = images_->requestLargeImage(r.height())) {
        large = KVPPTSlideImageLoader::load(*path, static_cast<int>(r.width()), static_cast<int>(r.height()));
    }
    const auto slide = v->detailImageView();
    // The opening starts from the slide's current image and place in root coordinates, then grows
    // to r.
    annotationPPTImageView_->setImage(slide->image());
    annotationPPTImageView_->setFrame(slide->convertRectTo(slide->bounds(), v.get()));
    annotationPPTImageView_->setHidden(false);
    // The background goes below the image and both above every control. The background stays
    // hidden until the animation finishes.
    v->bringSubviewToFront(fullScreenBgView_.get());
    v->bringSubviewToFront(annotationPPTImageView_.get());
    fullScreenBgView_->setFrame(v->bounds());

    // Each mode adds its own layer over the image at r. The laser pen also tells the display.
    if (annotation) {
        pptAnnotationView_->setFrame(r);
        pptAnnotationView_->addToView(*v, std::static_pointer_cast<KVPPTViewController>(shared_from_this()));
        inAnnotationMode_ = true;
        applyPenMode(colorMode);
    } else {
        laserpenView_->setFrame(r);
        v->addSubview(laserpenView_);
        pptManager_->sendSetLaserpenMessage(true);
        inLaserPenMode_ = true;
    }

    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    platform::ui::View::animate(
        kFullScreenAnimation, [this, r] { annotationPPTImageView_->setFrame(r); },
        [weak, r, large](bool finished) {
            auto screen = std::static_pointer_cast<KVPPTViewController>(weak.lock());
            // Cut short, or annotation and the laser pen both left meanwhile (the closing animation
            // owns the image now): the black background must stay hidden, or it covers every control.
            if (!finished || !screen || !screen->isFullScreenImageUp()) return;
            screen->fullScreenBgView_->setHidden(false);
            screen->annotationPPTImageView_->setFrame(r);
            screen->annotationPPTImageView_->setCenter(screen->view()->bounds().center());
            if (large) screen->annotationPPTImageView_->setImage(large);
        });
}

void KVPPTViewController::hideLargeResolutionImageView(bool annotation) {
    auto v = pptView();
    // The black background goes at once, so the shrinking image is seen over the controls.
    fullScreenBgView_->setHidden(true);
    if (annotation) {
        pptAnnotationView_->remove();
        inAnnotationMode_ = false;
    } else {
        laserpenView_->removeFromSuperview();
        pptManager_->sendSetLaserpenMessage(false);
        inLaserPenMode_ = false;
    }
    const auto slide = v->detailImageView();
    // The image shrinks back to the slide's place, in root coordinates.
    const Rect target = slide->convertRectTo(slide->bounds(), v.get());
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    platform::ui::View::animate(
        kFullScreenAnimation, [this, target] { annotationPPTImageView_->setFrame(target); },
        [weak, target](bool) {
            auto screen = std::static_pointer_cast<KVPPTViewController>(weak.lock());
            // Opened again since: that opening owns the image. Otherwise the image goes, also when this
            // animation was cut short (the screen left meanwhile).
            if (!screen || screen->isFullScreenImageUp()) return;
            screen->annotationPPTImageView_->setFrame(target);
            screen->annotationPPTImageView_->setHidden(true);
        });
}

void KVPPTViewController::switchBetweenLaserAndAnnotationMode(bool toAnnotation, unsigned colorMode) {
    auto v = pptView();
    const Rect r = calculateAnnotationFrame();
    // The incoming layer is centred on the image as it stands, so it lies over the full-screen
    // slide.
    const auto centre = annotationPPTImageView_->center();
    if (toAnnotation) {
        laserpenView_->removeFromSuperview();
        pptManager_->sendSetLaserpenMessage(false);
        inLaserPenMode_ = false;
        menu_->menuListDeselectItemAtIndex(rows_.laserpen);
        pptAnnotationView_->setFrame(r);
        pptAnnotationView_->setCenter(centre);
        pptAnnotationView_->addToView(*v, std::static_pointer_cast<KVPPTViewController>(shared_from_this()));
        inAnnotationMode_ = true;
        menu_->menuListSelectItemAtIndex(rows_.annotation);
        applyPenMode(colorMode);
    } else {
        // The reverse swap also resets the annotation icon and deselects its menu row, as
        // exitAnnotationMode does.
        pptAnnotationView_->remove();
        inAnnotationMode_ = false;
        setAnnotationItemIcon("controlmenu_annotation_enabled.png");
        menu_->menuListDeselectItemAtIndex(rows_.annotation);
        laserpenView_->setFrame(r);
        laserpenView_->setCenter(centre);
        inLaserPenMode_ = true;
        v->addSubview(laserpenView_);
        pptManager_->sendSetLaserpenMessage(true);
    }
}
