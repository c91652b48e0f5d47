/*
 * Runs the WPS remote control on top of KVRemoteShowViewController, using the WPS profile and a
 * three-row menu. It registers as the engine's WPS delegate while on screen and passes each engine
 * answer to the session on the main queue. The session's reports come back here: row 0 switches
 * between start and end, and the title shows the document's name or the default text. A
 * camera-upload notification stops the running show through uploadButtonDidClicked.
 */
#include "screens/present/KVWPSViewController.h"

#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/RunLoop.h"
#include "screens/navigation/KVNavigationController.h"

using platform::foundation::Notification;
using platform::foundation::RunLoop;
using platform::graphics::Image;

namespace {

// The fields follow the Profile order: kind, page name, the five analytics events, a tablet
// spacing factor of 4.0 and the playing picture.
const KVRemoteShowViewController::Profile kProfile{
    KVRemoteShowKind::WPS,    "KVWPSViewController", "wps_enter_page",       "wps_click_back",
    "wps_click_next_page",    "wps_click_prev_page", "wps_tap_center_image", 4.0,
    "ppt_detailImage_wps.png",
};

// These indices must match the order of the rows built in setupWPSControlMenu.
enum Row : long { kRowPlayStop = 0, kRowCamera = 1, kRowHome = 2 };

}  // namespace

KVWPSViewController::KVWPSViewController(KVScreenEnvironment environment, std::shared_ptr<KVControlMenu> menu,
                                         KVRemoteShowTimings timings)
    : KVRemoteShowViewController(kProfile, std::move(environment), std::move(menu), timings) {}

void KVWPSViewController::viewDidLoad() {
    KVRemoteShowViewController::viewDidLoad();
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    // The token is kept for the screen's life. The handler runs directly when it is already on the
    // main thread and posts to the main queue otherwise. It holds the screen weakly, so it does
    // not keep the screen alive and does nothing once the screen is gone.
    cameraUploadObserver_ = env_.center->addObserver(KVCameraUploadDidClickNotification, [weak](const Notification&) {
        auto stop = [weak] {
            if (auto screen = std::static_pointer_cast<KVWPSViewController>(weak.lock())) screen->uploadButtonDidClicked();
        };
        if (RunLoop::main().isCurrent()) {
            stop();
        } else {
            RunLoop::main().async(stop);
        }
    });
}

void KVWPSViewController::setupWPSControlMenu() {
    setupControlMenuWithItems({
        std::make_shared<KVControlMenuItem>("controlmenu_start_playing.png", env_.localized("kv_control_menu_startshow")),
        std::make_shared<KVControlMenuItem>("controlmenu_camera.png", env_.localized("kv_control_menu_camera")),
        std::make_shared<KVControlMenuItem>("controlmenu_mainlauncher.png", env_.localized("kv_control_menu_homepage")),
    });
}

void KVWPSViewController::attachToEngine(bool attach) {
    if (attach) {
        // Detaching passes an empty pointer, so engine answers after the screen leaves no longer
        // reach it.
        pptManager()->setWpsDelegate(self<KVWPSViewController>());
    } else {
        pptManager()->setWpsDelegate({});
    }
}

void KVWPSViewController::didReceivedWPSMessage(bool success, const std::optional<std::string>& fileName) {
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    // success and fileName are copied into the closure because the answer arrives on the
    // transport's queue. The session turns the answer into the remoteShow callbacks on the main
    // thread.
    RunLoop::main().async([weak, success, fileName] {
        if (auto screen = std::static_pointer_cast<KVWPSViewController>(weak.lock()))
            screen->session()->answerReceived(success, fileName);
    });
}

void KVWPSViewController::uploadButtonDidClicked() { stopWPSPlaying(); }

void KVWPSViewController::remoteShowDidStartPlaying(const std::optional<std::string>& fileName) {
    WPSPlaySucceedWithFileName(fileName);
}

void KVWPSViewController::WPSPlaySucceedWithFileName(const std::optional<std::string>& fileName) {
    KVRemoteShowViewController::remoteShowDidStartPlaying(fileName);
    switchControlMenuPlayStopItemState(true);
    // A display that names no document leaves the title as it is.
    if (fileName) {
        if (auto label = titleLabel()) label->setText(*fileName);
    }
}

// Row 0 goes back to its start state, the base shows the empty page, and the title returns to the
// default text.
void KVWPSViewController::remoteShowDidStop() {
    switchControlMenuPlayStopItemState(false);
    KVRemoteShowViewController::remoteShowDidStop();
    if (auto label = titleLabel()) label->setText(env_.localized("kv_mainlauncher_slide_show"));
}

void KVWPSViewController::switchControlMenuPlayStopItemState(bool playing) {
    const auto& items = controlmenuItemsArray();
    // Before the menu has been filled there is no row 0, so nothing changes.
    if (items.empty()) return;
    items[kRowPlayStop]->showPlayStop(playing, env_.localized("kv_control_menu_startshow"),
                                      env_.localized("kv_control_menu_endshow"));
}

void KVWPSViewController::menuListDidSelectedAtIndex(const platform::ui::IndexPath& indexPath) {
    const auto& items = controlmenuItemsArray();
    switch (indexPath.row) {
        // The row's own playing state decides between stopping and starting, and both directions
        // log the same event.
        case kRowPlayStop:
            env_.analytics->event("wps_click_end_playing");
            if (!items.empty() && items[kRowPlayStop]->isPlaying()) {
                stopWPSPlaying();
            } else {
                startToPlayWPS();
            }
            break;
        case kRowCamera:
            env_.analytics->event("wps_click_camera");
            if (auto* nav = kvNavigationController()) nav->naviToCameraView();
            break;
        case kRowHome:
            env_.analytics->event("wps_click_home");
            returnToMainLauncher();
            break;
        default:
            break;
    }
}
