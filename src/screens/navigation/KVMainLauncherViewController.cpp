/*
 * Drives the launcher screen. It builds its view through KVMainLauncherView and fills the outlets
 * with localised text and artwork once the view is loaded. Each tile and button tap goes to the
 * app's navigation controller and also records an analytics event. While the screen is appearing
 * it is the node manager's heartbeat delegate, and it turns each heartbeat interval into a signal
 * picture on the main run loop. A disconnect tap asks for confirmation in an alert that the screen
 * keeps and reuses; confirming returns to the node list.
 */
#include "screens/navigation/KVMainLauncherViewController.h"

#include <cmath>

#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "screens/KVArtwork.h"
#include "screens/navigation/KVMainLauncherView.h"
#include "screens/navigation/KVNavigationController.h"

using platform::foundation::RunLoop;
using platform::graphics::Color;
using platform::graphics::Image;

namespace {
constexpr const char* kPageName = "KVMainLauncherViewController";
}  // namespace

// The environment is resolved once here. Every later lookup of localised text, analytics or the
// node manager goes through env_.
KVMainLauncherViewController::KVMainLauncherViewController(KVScreenEnvironment environment)
    : env_(environment.resolved()) {}

// Works only once the screen is owned by a shared_ptr, as shared_from_this requires.
std::shared_ptr<KVMainLauncherViewController> KVMainLauncherViewController::self() {
    return std::static_pointer_cast<KVMainLauncherViewController>(shared_from_this());
}

KVNavigationController* KVMainLauncherViewController::kvNavigationController() const {
    // Null when the screen is not inside a KVNavigationController. Each navigation action then
    // logs and does nothing, but still records its analytics event.
    auto* nav = dynamic_cast<KVNavigationController*>(navigationController());
    if (!nav) KVLog("main launcher: not in the app's navigation stack");
    return nav;
}

// True when the loaded view sits directly in a window, that is, when this screen is the window's
// root. The isViewLoaded test comes first, so view() is only read once the view exists.
bool KVMainLauncherViewController::isRootView() const {
    if (!isViewLoaded()) return false;
    // view() is reached through a non-const pointer because this method is const.
    auto parent = const_cast<KVMainLauncherViewController*>(this)->view()->superview();
    return dynamic_cast<platform::ui::Window*>(parent.get()) != nullptr;
}

std::string KVMainLauncherViewController::signalImageNameForInterval(double seconds) {
    // Not a number, zero or negative: no clear reading, so the middle picture.
    if (std::isnan(seconds) || seconds <= 0) return "toolbar_signal_3.png";
    // Examples: 5 s gives signal_4, 20 s gives signal_2, and 30 s or more gives signal_1.
    if (seconds < 10) return "toolbar_signal_4.png";
    if (seconds < 30) return "toolbar_signal_2.png";
    return "toolbar_signal_1.png";
}

// Screen life

void KVMainLauncherViewController::loadView() { setView(KVMainLauncherView::make(*this)); }

void KVMainLauncherViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Each outlet is tested before use, so a layout that leaves one out simply skips that step.
    if (auto bar = navibarView()) bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    if (auto bar = toolbarView()) bar->setBackgroundColor(KVArtwork::pattern("toolBarBg.png", KVArtwork::surface()));
    view()->setBackgroundColor(KVArtwork::pattern("bg.png", KVArtwork::background()));
    if (auto content = mainContentView()) content->setBackgroundColor(Color::clear());

    if (auto button = disconnectButton()) {
        const auto& title = button->titleLabel();
        title->setNumberOfLines(1);
        title->setAdjustsFontSizeToFitWidth(true);
        title->setMinimumScaleFactor(0.6);
        button->setTitle(env_.localized("kv_mainlauncher_break"));
    }
    if (auto button = uploadButton()) {
        button->titleLabel()->setAdjustsFontSizeToFitWidth(true);
        button->titleLabel()->setMinimumScaleFactor(0.6);
        button->setTitle(env_.localized("kv_mainlauncher_upload_file"));
    }
    if (auto label = coursewareLabel()) label->setText(env_.localized("kv_mainlauncher_slide_show"));
    if (auto label = cameraLabel()) label->setText(env_.localized("kv_control_menu_camera"));
    if (auto label = remoteDesktopLabel()) label->setText(env_.localized("kv_mainlauncher_remote_desktop"));
    if (auto label = touchpadLabel()) label->setText(env_.localized("kv_mainlauncher_touchpad"));
    if (auto label = signalLabel()) label->setText(env_.localized("kv_mainlauncher_signal"));
    // Drops any alert from an earlier load, so the next disconnect tap builds a new one with the
    // current texts.
    disconnectAlertView_.reset();
}

void KVMainLauncherViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("mainlauncher_enter_page");
    platform::ui::Application::shared().setStatusBarHidden(true);
    // Set here and cleared in viewWillDisappear, so heartbeats reach this screen while it is
    // showing.
    env_.nodeManager->setHeartbeatDelegate(self());
    if (isRootView()) KVLog("this is a rootview controller in view will appear");
    KVLog("view will appear");
}

void KVMainLauncherViewController::viewWillDisappear(bool animated) {
    // Only a visible alert is dismissed and released here; a hidden one is kept for reuse.
    if (disconnectAlertView_ && disconnectAlertView_->isVisible()) {
        // As a tap on cancel: the connection stays. One that is not up stays with the screen.
        disconnectAlertView_->dismissWithClickedButtonIndex(0, false);
        disconnectAlertView_.reset();
    }
    KVLog("view will dissss appear");
    // An empty delegate stops heartbeats from reaching this screen once it leaves.
    env_.nodeManager->setHeartbeatDelegate({});
    ViewController::viewWillDisappear(animated);
    env_.analytics->endLogPageView(kPageName);
}

void KVMainLauncherViewController::viewWillLayoutSubviews() {
    if (isRootView()) KVLog("this is a rootview controller will layout subviews");
}

void KVMainLauncherViewController::viewDidLayoutSubviews() {
    if (isRootView()) KVLog("this is a rootview controller did layout subviews");
}

// Tiles and buttons

void KVMainLauncherViewController::remoteDesktopDidClicked() {
    // false: the remote desktop opens outside annotation mode.
    if (auto* nav = kvNavigationController()) nav->naviToMirroringViewInAnnotationMode(false);
    env_.analytics->event("mainlauncher_click_remote_desktop");
}

void KVMainLauncherViewController::touchpadDidClicked() {
    if (auto* nav = kvNavigationController()) nav->naviToTouchPadView();
    env_.analytics->event("mainlauncher_click_touchpad");
}

void KVMainLauncherViewController::coursewareButtonDidClicked() {
    if (auto* nav = kvNavigationController()) nav->naviToPPTModeView();
    env_.analytics->event("mainlauncher_click_courseware");
}

void KVMainLauncherViewController::cameraButtonDidClicked() {
    if (auto* nav = kvNavigationController()) nav->naviToCameraView();
    env_.analytics->event("mainlauncher_click_mobile_camera");
}

void KVMainLauncherViewController::uploadButtonDidClicked() {
    if (auto* nav = kvNavigationController()) nav->naviToUploadingView();
    env_.analytics->event("mainlauncher_click_file_upload");
}

void KVMainLauncherViewController::settingButtonDidClicked() {
    if (auto* nav = kvNavigationController()) nav->naviToSettingView();
    env_.analytics->event("mainlauncher_click_setting");
}

void KVMainLauncherViewController::disConnectButtonDidClicked() {
    showDisconnectAlertView();
    env_.analytics->event("mainlauncher_click_disconnect");
}

void KVMainLauncherViewController::showDisconnectAlertView() {
    // Built on the first tap and reused afterwards; each tap shows it again.
    if (!disconnectAlertView_) {
        disconnectAlertView_ = std::make_shared<platform::ui::AlertView>(
            "", env_.localized("kv_mainlauncher_exit_tips"), self(), env_.localized("kv_common_cancel"),
            std::vector<std::string>{env_.localized("kv_common_ok")});
    }
    disconnectAlertView_->show();
}

void KVMainLauncherViewController::clickedButtonAtIndex(platform::ui::AlertView& alert, long index) {
    // By index, not by the buttons' localised titles, which could be alike in some language.
    if (index == alert.cancelButtonIndex()) return;
    // Only the OK button, the first other one, leaves for the node list; any other index does
    // nothing.
    if (index == alert.firstOtherButtonIndex()) {
        if (auto* nav = kvNavigationController()) nav->naviToNodeListView();
    }
}

// Heartbeat

void KVMainLauncherViewController::didGetCurrentHeartbeatTimeInterval(double seconds) {
    // The picture name is worked out on the calling thread; only the image change goes to the main
    // run loop.
    const std::string name = signalImageNameForInterval(seconds);
    // Held weakly, so a heartbeat queued after the screen is gone is dropped.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    RunLoop::main().async([weak, name] {
        auto screen = std::static_pointer_cast<KVMainLauncherViewController>(weak.lock());
        if (!screen) return;
        if (auto icon = screen->signalImageView()) icon->setImage(Image::named(name));
    });
}
