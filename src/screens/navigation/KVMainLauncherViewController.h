#pragma once

#include <memory>
#include <string>

#include "link/KVNodeManager.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"
#include "screens/KVScreenEnvironment.h"

class KVNavigationController;

// The home screen once a display is connected: a tile per main function (remote desktop, touch pad,
// slide show, camera, upload), settings, a disconnect button that asks first, and a signal icon that
// shows how recently the display was heard from. Every tile opens its screen through the navigation
// controller. Main thread only, except the heartbeat report.
class KVMainLauncherViewController : public platform::ui::ViewController,
                                     public platform::ui::AlertViewDelegate,
                                     public KVHeartbeatDelegate {
public:
    explicit KVMainLauncherViewController(KVScreenEnvironment environment = {});

    // The signal picture for `seconds` since the display was last heard from.
    static std::string signalImageNameForInterval(double seconds);

    // --- Tiles and buttons
    void remoteDesktopDidClicked();
    void touchpadDidClicked();
    void coursewareButtonDidClicked();
    void cameraButtonDidClicked();
    void uploadButtonDidClicked();
    void settingButtonDidClicked();
    void disConnectButtonDidClicked();
    // Makes the confirmation once, then shows it.
    void showDisconnectAlertView();
    const std::shared_ptr<platform::ui::AlertView>& disconnectAlertView() const { return disconnectAlertView_; }

    // --- The confirmation's buttons (told apart by index: 0 cancel, 1 OK)
    void clickedButtonAtIndex(platform::ui::AlertView& alert, long index) override;

    // --- Heartbeat: picks the picture on the reporting thread, shows it on the main queue.
    void didGetCurrentHeartbeatTimeInterval(double seconds) override;

    // --- Screen life
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void viewDidLayoutSubviews() override;
    bool prefersStatusBarHidden() const override { return true; }

    // --- Outlets the layout connects
    std::shared_ptr<platform::ui::View> navibarView() const { return outlets_.navibarView.lock(); }
    std::shared_ptr<platform::ui::View> toolbarView() const { return outlets_.toolbarView.lock(); }
    std::shared_ptr<platform::ui::View> mainContentView() const { return outlets_.mainContentView.lock(); }
    std::shared_ptr<platform::ui::Label> coursewareLabel() const { return outlets_.coursewareLabel.lock(); }
    std::shared_ptr<platform::ui::Label> cameraLabel() const { return outlets_.cameraLabel.lock(); }
    std::shared_ptr<platform::ui::Label> remoteDesktopLabel() const { return outlets_.remoteDesktopLabel.lock(); }
    std::shared_ptr<platform::ui::Label> touchpadLabel() const { return outlets_.touchpadLabel.lock(); }
    std::shared_ptr<platform::ui::Button> uploadButton() const { return outlets_.uploadButton.lock(); }
    std::shared_ptr<platform::ui::Button> disconnectButton() const { return outlets_.disconnectButton.lock(); }
    std::shared_ptr<platform::ui::ImageView> signalImageView() const { return outlets_.signalImageView.lock(); }
    std::shared_ptr<platform::ui::Label> signalLabel() const { return outlets_.signalLabel.lock(); }

    struct Outlets {
        std::weak_ptr<platform::ui::View> navibarView;
        std::weak_ptr<platform::ui::View> toolbarView;
        std::weak_ptr<platform::ui::View> mainContentView;
        std::weak_ptr<platform::ui::Label> coursewareLabel;
        std::weak_ptr<platform::ui::Label> cameraLabel;
        std::weak_ptr<platform::ui::Label> remoteDesktopLabel;
        std::weak_ptr<platform::ui::Label> touchpadLabel;
        std::weak_ptr<platform::ui::Button> uploadButton;
        std::weak_ptr<platform::ui::Button> disconnectButton;
        std::weak_ptr<platform::ui::ImageView> signalImageView;
        std::weak_ptr<platform::ui::Label> signalLabel;
    };
    void setOutlets(Outlets outlets) { outlets_ = std::move(outlets); }

private:
    KVNavigationController* kvNavigationController() const;
    // The view hangs directly from the window (the screen is the window's root).
    bool isRootView() const;
    std::shared_ptr<KVMainLauncherViewController> self();

    KVScreenEnvironment env_;
    std::shared_ptr<platform::ui::AlertView> disconnectAlertView_;

    Outlets outlets_;
};
