/*
 * Routes the app's single navigation stack. Each naviTo method passes a storyboard identifier and
 * a registered class name to naviToViewControllerWithIdentifier, which either reuses the stack's
 * screen of that class or makes a new one, and then pushes it. Between viewWillAppear and
 * viewWillDisappear the controller listens for three notifications: the connection closing, a
 * reachability change and a lock-state change. Each handler holds the controller weakly and moves
 * its work to the main run loop. A lock report builds the mask once from the "LockedMaskView"
 * layout and inserts it into the first window, and maskLocked_ records that the control menu was
 * taken away; notices go over that mask while it is attached.
 */
#include "screens/navigation/KVNavigationController.h"

#include <algorithm>

#include "link/KVNodeManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Reachability.h"
#include "platform/ui/Application.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "screens/KVNotices.h"
#include "screens/navigation/KVAnnotationModeLaunching.h"
#include "screens/navigation/KVScreenClasses.h"
#include "util/KVJson.h"

using platform::foundation::Notification;
using platform::foundation::RunLoop;
using platform::ui::ViewController;

namespace {

// The screens that show the floating control menu.
constexpr const char* kControlScreenClasses[] = {
    "KVMirroringViewController", "KVTouchPadViewController", "KVPPTViewController",
    "KVQuilletViewController",   "KVWPSViewController",
};

// The router compares this with the identifier, not the class, to decide when userInfo carries the
// annotation flag.
constexpr const char* kMirroringIdentifier = "KVMirroringViewController";

}  // namespace

// The environment is kept in its resolved form, and every later use reads env_ rather than the
// argument.
KVNavigationController::KVNavigationController(std::shared_ptr<ViewController> root, KVScreenEnvironment environment)
    : NavigationController(std::move(root)), env_(environment.resolved()) {}

KVNavigationController::~KVNavigationController() = default;

// ---------------------------------------------------------------------------------------------------------
// Screen life

void KVNavigationController::viewDidLoad() {
    NavigationController::viewDidLoad();
    // This is read once, at load. setDefaultLaunchMode later changes only this cached value.
    defaultLaunchMode_ = static_cast<int>(env_.defaults->integer(KVDefaultLaunchModeKey));
    maskLocked_ = false;
}

void KVNavigationController::viewWillAppear(bool animated) {
    NavigationController::viewWillAppear(animated);
    // The handlers may run on any thread and after this controller is gone: they hold it weakly.
    std::weak_ptr<KVNavigationController> weak = std::static_pointer_cast<KVNavigationController>(shared_from_this());
    // Each assignment replaces the token left from an earlier appearance. viewWillDisappear resets
    // all three, so each subscription belongs to one appearance.
    closeObserver_ = env_.center->addObserver(KVNodeManagerConnectionDidCloseNotification, [weak](const Notification& n) {
        if (auto self = weak.lock()) self->connectionDidClose(n);
    });
    reachabilityObserver_ =
        env_.center->addObserver(platform::system::kReachabilityChangedNotification, [weak](const Notification& n) {
            if (auto self = weak.lock()) self->reachabilityDidChange(n);
        });
    lockObserver_ =
        env_.center->addObserver(KVNodeManagerRemoteNodeStateDidChangeNotification, [weak](const Notification& n) {
            if (auto self = weak.lock()) self->didReceivedRemoteNodeLockState(n);
        });
}

void KVNavigationController::viewWillDisappear(bool animated) {
    // The tokens are released before the base class handles the disappearance.
    closeObserver_.reset();
    reachabilityObserver_.reset();
    lockObserver_.reset();
    NavigationController::viewWillDisappear(animated);
}

// ---------------------------------------------------------------------------------------------------------
// Routes

void KVNavigationController::naviToViewControllerWithIdentifier(const std::string& identifier,
                                                                const std::string& className,
                                                                const nlohmann::json& userInfo) {
    // Asking for the class already on top does nothing: there is no push, and userInfo is ignored,
    // so the mirroring screen's annotation flag stays as it was.
    if (KVScreenClasses::isKindOfClass(topViewController().get(), className)) return;

    std::shared_ptr<ViewController> screen;
    auto stack = viewControllers();
    // The search runs from the bottom of the stack, so when two screens share the class, the lower
    // one is taken.
    auto found = std::find_if(stack.begin(), stack.end(), [&](const auto& candidate) {
        return KVScreenClasses::isKindOfClass(candidate.get(), className);
    });
    if (found != stack.end()) {
        // Brought back as it is: it keeps its state and is not loaded again.
        screen = *found;
        // The found screen leaves its old place without animation, and the screens above it stay.
        // For example, asking for the touch pad on [list, launcher, touchpad, settings] gives
        // [list, launcher, settings, touchpad] after the push.
        stack.erase(found);
        setViewControllers(std::move(stack), false);
    } else {
        screen = env_.storyboard->instantiate(identifier);
    }
    if (!screen) return;  // a screen this build does not have: the storyboard said so

    // The flag is applied to new and reused screens alike, but only when userInfo is a boolean;
    // the default null leaves the flag unset.
    if (identifier == kMirroringIdentifier && userInfo.is_boolean()) {
        if (auto* mirroring = dynamic_cast<KVAnnotationModeLaunching*>(screen.get()))
            mirroring->setLaunchInAnnotationMode(userInfo.get<bool>());
    }
    pushViewController(screen, true);
    KVLog("naviToNewView Controller push view controller finish self.topViewController class:%s",
          KVScreenClasses::className(topViewController().get()).c_str());
}

void KVNavigationController::naviToMainLauncherView() {
    naviToViewControllerWithIdentifier("KVMainLauncherViewController", "KVMainLauncherViewController");
}

void KVNavigationController::naviToCameraView() {
    naviToViewControllerWithIdentifier("CameraViewController", "OVCameraViewController");
}

void KVNavigationController::naviToMirroringViewInAnnotationMode(bool annotationMode) {
    naviToViewControllerWithIdentifier(kMirroringIdentifier, "KVMirroringViewController", annotationMode);
}

void KVNavigationController::naviToTouchPadView() {
    naviToViewControllerWithIdentifier("KVTouchPadViewController", "KVTouchPadViewController");
}

void KVNavigationController::naviToPPTModeView() {
    naviToViewControllerWithIdentifier("KVPPTModeViewController", "KVPPTModeViewController");
}

void KVNavigationController::naviToSlideShowView() {
    naviToViewControllerWithIdentifier("KVPPTViewController", "KVPPTViewController");
}

void KVNavigationController::naviToQuilletShowView() {
    naviToViewControllerWithIdentifier("KVQuilletViewController", "KVQuilletViewController");
}

void KVNavigationController::naviToWPSShowView() {
    naviToViewControllerWithIdentifier("KVWPSViewController", "KVWPSViewController");
}

void KVNavigationController::naviToUploadingView() {
    naviToViewControllerWithIdentifier("KVImagesViewController", "KVAssetsGroupViewController");
}

void KVNavigationController::naviToSettingView() {
    naviToViewControllerWithIdentifier("KVSettingViewController", "KVSettingViewController");
}

void KVNavigationController::naviToDefaultLaunchMode() { naviToMainLauncherView(); }

void KVNavigationController::naviToNodeListView() {
    // The mask comes off and maskLocked_ is cleared before the connection is closed.
    removeLockedMask();
    // The connection is closed even when the stack is already at its root; only the pop below
    // depends on the stack's size.
    env_.nodeManager->closeConnection();
    // A second way back while the first one still moves (a close right after the back button) leaves
    // that animation alone.
    if (viewControllers().size() > 1) popToRootViewController(true);
}

void KVNavigationController::back() { popViewController(true); }

std::shared_ptr<ViewController> KVNavigationController::getMainLauncherController() const {
    // The scan runs from the bottom and returns the first match. A screen of a derived class
    // counts too, because the registered test decides.
    for (const auto& screen : viewControllers())
        if (KVScreenClasses::isKindOfClass(screen.get(), "KVMainLauncherViewController")) return screen;
    return nullptr;
}

bool KVNavigationController::isControlScreen(const ViewController* screen) const {
    // A screen counts when it is of one of the five listed classes or derives from one; a null
    // screen never counts.
    return std::any_of(std::begin(kControlScreenClasses), std::end(kControlScreenClasses),
                       [&](const char* name) { return KVScreenClasses::isKindOfClass(screen, name); });
}

// ---------------------------------------------------------------------------------------------------------
// Notices

platform::ui::ViewPtr KVNavigationController::noticeHost() {
    // The mask lies over the screens in the window: a notice on the screens would show behind it.
    if (lockedMaskView_) {
        // The mask's superview is the window it was inserted into. A mask that was loaded and
        // later removed has no superview, so notices fall back to this controller's view.
        if (auto window = lockedMaskView_->superview()) return window;
    }
    return view();
}

void KVNavigationController::showTextNotice(const std::string& text) {
    KVNotices::showText(noticeHost(), text, KVNavigationNoticeDuration);
}

void KVNavigationController::showHudWithErrorMessage(const std::string& text) {
    KVNotices::showDetail(noticeHost(), text, KVNavigationNoticeDuration);
}

// ---------------------------------------------------------------------------------------------------------
// App-wide events

void KVNavigationController::connectionDidClose(const Notification& notification) {
    // The reason is read on the posting thread and copied into the block, so the notification is
    // not kept.
    const int64_t reason = jsonInt(notification.userInfo, "reason");
    std::weak_ptr<KVNavigationController> weak = std::static_pointer_cast<KVNavigationController>(shared_from_this());
    RunLoop::main().async([weak, reason] {
        auto self = weak.lock();
        if (!self) return;
        // Navigation happens before the notice. By then the mask has been removed, so noticeHost
        // returns this controller's view and the notice lands there.
        self->naviToNodeListView();
        const char* key = nullptr;
        // Any reason other than the three listed leaves key null, and no notice is shown.
        switch (reason) {
            case KVConnectionCloseReasonByDisplay: key = "kv_nodelist_peer_action"; break;
            case KVConnectionCloseReasonTakenOver: key = "kv_nodelist_node_invasion"; break;
            case KVConnectionCloseReasonHeartbeatLost: key = "kv_nodelist_lost_connection"; break;
            default: break;  // closed by the app: nothing to explain
        }
        if (key) self->showTextNotice(self->env_.localized(key));
    });
}

void KVNavigationController::reachabilityDidChange(const Notification& /*notification*/) {
    if (env_.reachability->isReachableViaWiFi()) return;  // the display list looks again by itself
    std::weak_ptr<KVNavigationController> weak = std::static_pointer_cast<KVNavigationController>(shared_from_this());
    // Only a loss of Wi-Fi produces a notice; the stack is left as it is.
    RunLoop::main().async([weak] {
        if (auto self = weak.lock()) self->showTextNotice(self->env_.localized("kv_global_no_connection"));
    });
}

void KVNavigationController::didReceivedRemoteNodeLockState(const Notification& notification) {
    const bool locked = jsonBool(notification.userInfo, "locked");
    KVLog("didReceive remtoe node lock state:%d", locked ? 1 : 0);
    std::weak_ptr<KVNavigationController> weak = std::static_pointer_cast<KVNavigationController>(shared_from_this());
    // Only the boolean is copied into the block, so lockStateChanged always runs on the main
    // queue.
    RunLoop::main().async([weak, locked] {
        if (auto self = weak.lock()) self->lockStateChanged(locked);
    });
}

void KVNavigationController::lockStateChanged(bool locked) {
    auto top = topViewController();
    // On unlock, the control menu comes back only when the top screen is a control screen; then
    // the mask is removed and maskLocked_ is cleared.
    if (!locked) {
        if (isControlScreen(top.get())) env_.showControlMenu();
        removeLockedMask();
        return;
    }

    // The mask is made on the first lock and reused after that, while its texts are set again on
    // every lock.
    loadLockedMaskView();
    if (!lockedMaskView_) return;
    // The mask takes the top screen's frame, converted from this controller's view. This happens
    // only when that screen's view is already loaded, so the frame lookup never loads it.
    if (top && top->isViewLoaded()) lockedMaskView_->setFrame(view()->convertRectTo(top->view()->frame(), nullptr));
    lockedMaskView_->layoutIfNeeded();
    // maskLocked_ makes the menu removal and the log happen once per lock; repeated lock reports
    // only re-frame the mask.
    if (!maskLocked_) {
        maskLocked_ = true;
        env_.removeControlMenuKeepingItems();
        KVLog("didReceivedRemoteNode Lock State topViewController class:%s",
              KVScreenClasses::className(top.get()).c_str());
    }
    if (KVScreenClasses::isKindOfClass(top.get(), "KVNodeListViewController")) return;  // flagged, no mask
    // Already up; or flagged over the list, and another screen came on top since (a report that
    // arrived between a connect and its launcher): shown now.
    if (lockedMaskView_->superview()) return;

    // Over the screens of the first window, right above the stack, so that screens pushed meanwhile stay
    // under it too.
    auto windows = platform::ui::Application::shared().windows();
    // With no window, or a window without subviews, the mask stays detached while maskLocked_
    // stays true, and a later lock report tries again.
    if (windows.empty() || windows.front()->subviews().empty()) return;
    const auto& window = windows.front();
    window->insertSubviewAbove(lockedMaskView_, window->subviews().front().get());
    lockedMaskView_->becomeFirstResponder();
}

void KVNavigationController::loadLockedMaskView() {
    if (!lockedMaskView_) {
        // This controller is passed as the layout's owner, which is how the button and label
        // outlets get bound. An empty result leaves lockedMaskView_ null, and lockStateChanged
        // then stops.
        auto views = platform::ui::Nib::load("LockedMaskView", this);
        if (views.empty()) return;
        lockedMaskView_ = views.front();
    }
    // The outlets are weak, so the texts are set only while the button and label still exist.
    if (auto button = lockedMaskViewBackButton()) button->setTitle(env_.localized("kv_common_back"));
    if (auto hint = lockedMaskHintLabel()) hint->setText(env_.localized("kv_locked_mask_hint"));
}

void KVNavigationController::removeLockedMask() {
    if (lockedMaskView_) {
        // Editing ends before the mask is removed. The mask object itself is kept for the next
        // lock.
        lockedMaskView_->endEditing();
        lockedMaskView_->removeFromSuperview();
    }
    maskLocked_ = false;
}

void KVNavigationController::maskViewBackViewDidClicked() { naviToNodeListView(); }
