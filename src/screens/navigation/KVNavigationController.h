#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "screens/KVScreenEnvironment.h"

// The user default that names the screen opened after a connect (the launcher is opened whatever it holds).
inline constexpr const char* KVDefaultLaunchModeKey = "setting_default_launchmode";
// How long the notices of the navigation controller stay.
inline constexpr double KVNavigationNoticeDuration = 1.5;

// The app's one navigation stack and its screen router, with the display list at its root. Screens are
// made from the storyboard by identifier, or the one of the asked class already in the stack is brought
// to the top. It also answers three app-wide events while it is on screen: the end of the connection
// (back to the list, with a notice that says why), the loss of Wi-Fi (a notice), and the display being
// locked or unlocked (a mask over the screens, with a button back to the list). Main thread only,
// except the notification handlers, which move their work to the main queue.
class KVNavigationController : public platform::ui::NavigationController {
public:
    explicit KVNavigationController(std::shared_ptr<platform::ui::ViewController> root,
                                    KVScreenEnvironment environment = {});
    ~KVNavigationController() override;

    // The router: nothing when the top screen is of the class; else the screen of the class found in the
    // stack (from the bottom) is taken out of its place, or a new one is made from the storyboard; then
    // it is pushed. `userInfo` (null or a boolean) is the remote desktop's annotation flag.
    void naviToViewControllerWithIdentifier(const std::string& identifier, const std::string& className,
                                            const nlohmann::json& userInfo = nullptr);
    void naviToMainLauncherView();
    void naviToCameraView();
    void naviToMirroringViewInAnnotationMode(bool annotationMode);
    void naviToTouchPadView();
    void naviToPPTModeView();
    void naviToSlideShowView();
    void naviToQuilletShowView();
    void naviToWPSShowView();
    void naviToUploadingView();
    void naviToSettingView();
    // The launcher, whatever the default launch mode says.
    void naviToDefaultLaunchMode();
    // Mask off, connection closed, back to the display list.
    void naviToNodeListView();
    void back();

    // The first launcher in the stack from the bottom, or null.
    std::shared_ptr<platform::ui::ViewController> getMainLauncherController() const;
    bool isMaskLocked() const { return maskLocked_; }
    // A notice with the text in its detail line, for 1.5 s.
    void showHudWithErrorMessage(const std::string& text);
    int defaultLaunchMode() const { return defaultLaunchMode_; }
    // The launch-mode picker's choice (it stores the user default itself).
    void setDefaultLaunchMode(int mode) { defaultLaunchMode_ = mode; }

    // The mask and its outlets (bound when the "LockedMaskView" layout is loaded with this as owner).
    const platform::ui::ViewPtr& lockedMaskView() const { return lockedMaskView_; }
    std::shared_ptr<platform::ui::Button> lockedMaskViewBackButton() const { return lockedMaskViewBackButton_.lock(); }
    void setLockedMaskViewBackButton(std::weak_ptr<platform::ui::Button> button) {
        lockedMaskViewBackButton_ = std::move(button);
    }
    std::shared_ptr<platform::ui::Label> lockedMaskHintLabel() const { return lockedMaskHintLabel_.lock(); }
    void setLockedMaskHintLabel(std::weak_ptr<platform::ui::Label> label) { lockedMaskHintLabel_ = std::move(label); }
    void maskViewBackViewDidClicked();

    // Notification handlers (any thread).
    void connectionDidClose(const platform::foundation::Notification& notification);
    void reachabilityDidChange(const platform::foundation::Notification& notification);
    void didReceivedRemoteNodeLockState(const platform::foundation::Notification& notification);

    const KVScreenEnvironment& environment() const { return env_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    unsigned supportedInterfaceOrientations() const override { return platform::ui::kOrientationMaskLandscape; }
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }

private:
    void lockStateChanged(bool locked);
    void loadLockedMaskView();
    void removeLockedMask();
    void showTextNotice(const std::string& text);
    // Where the notices go: over the screens, or over the locked mask while it is up.
    platform::ui::ViewPtr noticeHost();
    bool isControlScreen(const platform::ui::ViewController* screen) const;

    KVScreenEnvironment env_;
    int defaultLaunchMode_ = 0;
    bool maskLocked_ = false;
    platform::ui::ViewPtr lockedMaskView_;
    std::weak_ptr<platform::ui::Button> lockedMaskViewBackButton_;
    std::weak_ptr<platform::ui::Label> lockedMaskHintLabel_;
    platform::foundation::ObserverToken closeObserver_;
    platform::foundation::ObserverToken reachabilityObserver_;
    platform::foundation::ObserverToken lockObserver_;
};
