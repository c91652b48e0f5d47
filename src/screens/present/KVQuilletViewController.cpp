/*
 * Specialises the shared remote-show screen for KVRemoteShowKind::Quillet. The base gets a fixed
 * profile of page name, event names, a number and a picture name. This file adds the two-row menu,
 * registers and clears the screen as the engine's delegate, and moves the engine's start answer
 * onto the main queue before handing it to the session.
 */
#include "screens/present/KVQuilletViewController.h"

#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/RunLoop.h"
#include "screens/navigation/KVNavigationController.h"

using platform::foundation::RunLoop;

namespace {

// These positional fields go to the base constructor in the order
// KVRemoteShowViewController::Profile declares, so they must not be reordered.
const KVRemoteShowViewController::Profile kProfile{
    KVRemoteShowKind::Quillet,  "KVQuilletViewController", "quillet_enter_page",       "quillet_click_back",
    "quillet_click_next_page",  "quillet_click_prev_page", "quillet_tap_center_image", 5.0,
    "ppt_detailImage_quillet.png",
};

// These values must match the item order in setupQuilletControlMenu: camera first, home second.
enum Row : long { kRowCamera = 0, kRowHome = 1 };

}  // namespace

KVQuilletViewController::KVQuilletViewController(KVScreenEnvironment environment, std::shared_ptr<KVControlMenu> menu,
                                                 KVRemoteShowTimings timings)
    : KVRemoteShowViewController(kProfile, std::move(environment), std::move(menu), timings) {}

void KVQuilletViewController::setupQuilletControlMenu() {
    setupControlMenuWithItems({
        std::make_shared<KVControlMenuItem>("controlmenu_camera.png", env_.localized("kv_control_menu_camera")),
        std::make_shared<KVControlMenuItem>("controlmenu_mainlauncher.png", env_.localized("kv_control_menu_homepage")),
    });
}

void KVQuilletViewController::attachToEngine(bool attach) {
    if (attach) {
        pptManager()->setQuilletDelegate(self<KVQuilletViewController>());
    } else {
        // Detaching passes an empty value in place of this screen.
        pptManager()->setQuilletDelegate({});
    }
}

void KVQuilletViewController::didReceivedQuilletMessage(bool success) {
    // The answer can arrive off the main queue. The screen is captured weakly, and the answer is
    // applied later on the main queue only if the screen still exists, with no file name.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    RunLoop::main().async([weak, success] {
        if (auto screen = std::static_pointer_cast<KVQuilletViewController>(weak.lock()))
            screen->session()->answerReceived(success, std::nullopt);
    });
}

void KVQuilletViewController::menuListDidSelectedAtIndex(const platform::ui::IndexPath& indexPath) {
    switch (indexPath.row) {
        case kRowCamera:
            env_.analytics->event("quillet_click_camera");
            if (auto* nav = kvNavigationController()) nav->naviToCameraView();
            break;
        case kRowHome:
            env_.analytics->event("quillet_click_home");
            returnToMainLauncher();
            break;
        default:
            break;
    }
}
