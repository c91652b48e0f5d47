#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "menu/KVControlMenu.h"
#include "menu/KVControlMenuDelegate.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Notice.h"
#include "platform/ui/ViewController.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/present/KVRemoteShowSession.h"
#include "screens/present/KVRemoteShowView.h"

class KVNavigationController;
class KVPPTManager;

// The base of the WPS and whiteboard-application screens: every time the screen comes into view it asks
// the display to start the presentation, shows a spinner while it waits (at most 5 s), then offers the
// previous and next page (buttons, and a tap on the picture for next) and the floating control menu.
// The picture says whether the presentation runs. A failed or timed-out start offers Retry or Cancel
// (back to the launcher). Leaving stops the presentation and hands the menu back. The subclasses give
// the menu rows, the analytics names and what is shown when playing. Main thread only, except the
// engine's answers, which the subclasses move to the main queue.
class KVRemoteShowViewController : public platform::ui::ViewController,
                                   public KVControlMenuDelegate,
                                   public platform::ui::AlertViewDelegate,
                                   public KVRemoteShowSessionDelegate {
public:
    // What tells the two screens apart.
    struct Profile {
        KVRemoteShowKind kind;
        const char* pageName;
        const char* enterEvent;
        const char* backEvent;
        const char* nextPageEvent;
        const char* prevPageEvent;
        const char* tapPictureEvent;
        // The picture's top and bottom spacing grow by this on a tablet's first appearance.
        double tabletSpacingFactor;
        // The picture while the presentation runs.
        const char* playingImageName;
    };

    // `menu` null: the app's control menu.
    KVRemoteShowViewController(Profile profile, KVScreenEnvironment environment,
                               std::shared_ptr<KVControlMenu> menu, KVRemoteShowTimings timings);
    ~KVRemoteShowViewController() override;

    // --- Buttons and the picture
    void backButtonDidClicked();
    void nextPageButtonDidClicked();
    void prevPageButtonDidClicked();
    void contentImageViewDidTapped();
    // Back to the launcher: the one in the stack, else a new one through the router.
    void returnToMainLauncher();

    // --- Waiting and failing
    void showPPTLoadingHud();
    void handleFirstLoadFinished();
    // Makes the dialog once (Cancel, Retry), then shows it with `text`.
    void showStartPlayErrorDialog(const std::string& text);
    // The dialog's buttons, told apart by index (0 cancel, 1 retry).
    void didDismissWithButtonIndex(platform::ui::AlertView& alert, long index) override;

    // --- The session's reports
    void remoteShowDidBeginLoading() override { showPPTLoadingHud(); }
    void remoteShowDidEndLoading() override { handleFirstLoadFinished(); }
    void remoteShowDidStartPlaying(const std::optional<std::string>& fileName) override;
    void remoteShowDidFail(const std::string& messageKey) override;
    void remoteShowDidStop() override;

    // --- The menu (menuListDidSelectedAtIndex is the subclasses')
    void menuListDidDeselectedAtIndex(const platform::ui::IndexPath&) override {}

    // --- Screen life
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }

    // --- State
    const Profile& profile() const { return profile_; }
    // Made when the view loads; kept for the screen's life.
    const std::shared_ptr<KVPPTManager>& pptManager() const { return pptManager_; }
    const std::shared_ptr<KVRemoteShowSession>& session() const { return session_; }
    bool isStartToPlay() const { return session_ && session_->isStartToPlay(); }
    bool isFirstLoaded() const { return firstLoaded_; }
    const std::shared_ptr<platform::ui::Notice>& hud() const { return hud_; }
    const std::shared_ptr<platform::ui::AlertView>& alertView() const { return alertView_; }
    const std::vector<KVControlMenuItemPtr>& controlmenuItemsArray() const { return controlmenuItemsArray_; }
    const std::shared_ptr<KVControlMenu>& controlMenu() const { return menu_; }
    const KVScreenEnvironment& environment() const { return env_; }

    // --- Outlets
    std::shared_ptr<KVRemoteShowView> remoteShowView() const;
    std::shared_ptr<platform::ui::View> naviBarView() const;
    std::shared_ptr<platform::ui::Label> titleLabel() const;
    std::shared_ptr<platform::ui::Button> backButton() const;
    std::shared_ptr<platform::ui::ImageView> contentImageView() const;
    std::shared_ptr<platform::ui::Button> prevImageView() const;
    std::shared_ptr<platform::ui::Button> nextImageView() const;

protected:
    // Fills the menu with this screen's rows (at every appearance).
    virtual void setupControlMenu() = 0;
    // Makes this screen the engine's delegate of its kind (or clears it).
    virtual void attachToEngine(bool attach) = 0;

    // Fills the menu with `items`, not in annotation mode, no toggles; the menu's delegate is this screen.
    void setupControlMenuWithItems(std::vector<KVControlMenuItemPtr> items);
    // The picture by its artwork name.
    void showPicture(const std::string& imageName);
    KVNavigationController* kvNavigationController() const;
    // A view of the loaded layout, null before it loads.
    template <class T>
    std::shared_ptr<T> outlet(const std::shared_ptr<T>& (KVRemoteShowView::*get)() const) const {
        auto v = remoteShowView();
        return v ? ((*v).*get)() : nullptr;
    }
    template <class T>
    std::shared_ptr<T> self() {
        return std::static_pointer_cast<T>(shared_from_this());
    }

    KVScreenEnvironment env_;

private:
    const Profile profile_;
    const std::shared_ptr<KVControlMenu> menu_;
    const KVRemoteShowTimings timings_;
    std::shared_ptr<KVPPTManager> pptManager_;
    std::shared_ptr<KVRemoteShowSession> session_;
    bool firstLoaded_ = false;
    std::shared_ptr<platform::ui::Notice> hud_;
    std::shared_ptr<platform::ui::AlertView> alertView_;
    std::vector<KVControlMenuItemPtr> controlmenuItemsArray_;
};
