#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "annotation/KVAnnotationManager.h"
#include "input/KVHIDManager.h"
#include "menu/KVControlMenu.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Color.h"
#include "platform/ui/Notice.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/mirroring/KVMirroringScreenLogic.h"
#include "screens/navigation/KVAnnotationModeLaunching.h"
#include "screens/navigation/KVViewController.h"
#include "screens/touch/KVKeyboard.h"
#include "screens/touch/KVTouchScreen.h"

class KVFileInfoStore;
class KVLocalAnnotationView;
class KVMirroringManager;
class KVMirroringView;
class KVNavigationController;

// Where the remote-desktop screen reaches the engines. Empty members get the process-wide ones when
// the screens work on the app's node manager, and ones of their own on the environment's node manager
// otherwise (the control menu and the album are the app's in both cases).
struct KVMirroringScreenCollaborators {
    std::shared_ptr<KVMirroringManager> mirroringManager;
    std::shared_ptr<KVHIDManager> hidManager;
    std::shared_ptr<KVControlMenu> controlMenu;
    std::shared_ptr<KVAnnotationManager> annotationManager;
    std::shared_ptr<KVFileInfoStore> fileInfoStore;
};

// The remote-desktop screen: shows the connected display's screen live, sends the fingers on the
// picture to the display as touches, zooms and pans the picture locally with two fingers, types on the
// display through the hidden keyboard, draws annotation over the picture, saves screenshots to the
// album, and offers the slide shows, the camera and the launcher in the control menu. It starts the
// mirroring when it is shown (and when the app comes back to the foreground while it is on top) and
// stops it when it goes away. While the stream stalls it masks the picture, restarts the stream once,
// and gives the connection up when no data has come for 16 s. Main thread only, except where said.
class KVMirroringViewController : public KVViewController,
                                  public KVAnnotationModeLaunching,
                                  public KVTouchScreenDelegate,
                                  public KVKeyboardDelegate,
                                  public KVAnnotationControlDelegate,
                                  public KVControlMenuDelegate {
public:
    using Collaborators = KVMirroringScreenCollaborators;
    using Color = platform::graphics::Color;

    static constexpr const char* kClassName = "KVMirroringViewController";
    // How many first entries into annotation from the menu show the long-press tip.
    static constexpr int64_t kAnnotationTipShows = 2;
    static constexpr const char* kAnnotationTipsKey = "MirroringAnnotationTips";
    static constexpr double kNoticeDuration = 1.5;
    static constexpr double kTipDuration = 2.0;

    // Menu icons of the annotation row, by pen.
    static constexpr const char* kAnnotationRedImage = "controlmenu_annotation_enabled.png";
    static constexpr const char* kAnnotationGreenImage = "controlmenu_annotation_greenpen.png";
    static constexpr const char* kAnnotationBlueImage = "controlmenu_annotation_bluepen.png";
    static constexpr const char* kAnnotationEraserImage = "controlmenu_annotation_eraser_normal.png";

    static Color redPenColor() { return Color(1, 0, 0, 1); }
    static Color greenPenColor() { return Color(192.0 / 255.0, 1, 0, 1); }
    static Color bluePenColor() { return Color(0, 0, 1, 1); }

    // Where each action sits in the control menu: the keyboard is the fourth row on a tablet and the
    // last on a phone.
    struct MenuRows {
        int64_t annotation = 0;
        int64_t presentation = 1;
        int64_t screenshot = 2;
        int64_t keyboard = 5;
        int64_t camera = 3;
        int64_t launcher = 4;
        static constexpr size_t kCount = 6;
        static MenuRows forDevice(bool tablet);
    };

    explicit KVMirroringViewController(KVScreenEnvironment environment = {}, Collaborators collaborators = {});
    ~KVMirroringViewController() override;

    // --- Screen life
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override { return true; }
    void setLaunchInAnnotationMode(bool annotationMode) override { launchInAnnotationMode_ = annotationMode; }
    bool launchInAnnotationMode() const { return launchInAnnotationMode_; }

    // Prepares the pipeline and starts its stages once the display's size is known, masks the picture
    // and has the first data take the mask off.
    void startMirroring();
    void setupControlMenu();

    // --- Application (main thread)
    void applicationWillEnterForeground(const platform::foundation::Notification& notification);
    void receivedApplicationDidEnterBackgroundNotification(const platform::foundation::Notification& notification);

    // --- Stream (Begin on the listener's thread, the others on the main thread)
    void mirroringServiceDataStreamBegin(const platform::foundation::Notification& notification);
    void mirroringServiceDataStreamDelayed(const platform::foundation::Notification& notification);
    void mirroringServiceDataStreamBackToNormal(const platform::foundation::Notification& notification);

    // --- Touch screen: fingers become touches on the display; two fingers pan and zoom locally.
    void fingerDownOnTouchScreen(KVTouchScreen& touchScreen, Point point) override;
    void fingerUpOnTouchScreen(KVTouchScreen& touchScreen, Point point) override;
    void fingerMoveOnTouchScreen(KVTouchScreen& touchScreen, Point point) override;
    void longPressOnTouchScreen(KVTouchScreen& touchScreen, Point point) override;
    void pinchOnTouchScreen(KVTouchScreen& touchScreen, int state, double scale) override;
    void panOnTouchScreen(KVTouchScreen& touchScreen, int state, uint64_t numberOfFingers, Point point) override;

    // --- Hidden keyboard
    void keyboardDidReceiveKey(KVKeyboard& keyboard, int key) override;
    void keyboardDidReceiveText(KVKeyboard& keyboard, const std::string& text) override;

    // --- Annotation
    void switchAnnotationState(bool on);
    // The display's report (transport queue): "off" ends annotation here, on the main queue.
    void didReceivedRemoteAnnotationState(bool on) override;

    // --- Control menu
    void menuListDidSelectedAtIndex(const platform::ui::IndexPath& indexPath) override;
    void menuListDidDeselectedAtIndex(const platform::ui::IndexPath& indexPath) override;
    void redButtonDidClicked(platform::ui::Button& button) override;
    void greenButtonDidClicked(platform::ui::Button& button) override;
    void blueButtonDidClicked(platform::ui::Button& button) override;
    void eraserButtonDidClicked(platform::ui::Button& button) override;
    void menuListViewDidShown() override;

    // --- Actions of the menu
    void startSlideShow();
    void doScreenshot();
    void popupKeyboard();

    // --- Notices
    void showHudWithMessage(const std::string& text);
    void showMaskHud();
    void removeMaskHud();
    void showAnnotationLongPressTips();

    // --- State
    bool inAnnotationMode() const { return inAnnotationMode_; }
    bool serivceHasRestarted() const { return logic_.serviceHasRestarted(); }
    const std::shared_ptr<platform::ui::Notice>& maskHud() const { return maskHud_; }
    const std::shared_ptr<KVLocalAnnotationView>& localAnnotationView() const { return localAnnotationView_; }
    const std::vector<KVControlMenuItemPtr>& controlmenuItemsArray() const { return controlmenuItemsArray_; }
    const MenuRows& menuRows() const { return rows_; }
    const KVMirroringScreenLogic& logic() const { return logic_; }
    const Collaborators& collaborators() const { return collaborators_; }
    bool isOnTop() const { return onTop_; }

    // --- Outlets the layout connects
    struct Outlets {
        std::weak_ptr<KVMirroringView> mirroringView;
        std::weak_ptr<KVTouchScreen> touchScreen;
        std::weak_ptr<KVKeyboard> keyboard;
    };
    void setOutlets(Outlets outlets) { outlets_ = std::move(outlets); }
    std::shared_ptr<KVMirroringView> mirroringView() const { return outlets_.mirroringView.lock(); }
    std::shared_ptr<KVTouchScreen> touchScreen() const { return outlets_.touchScreen.lock(); }
    std::shared_ptr<KVKeyboard> keyboard() const { return outlets_.keyboard.lock(); }

private:
    std::shared_ptr<KVMirroringViewController> self();
    KVNavigationController* kvNavigationController() const;
    void sendTouch(int command, Point viewPoint);
    void setAnnotationIcon(const char* imageName);
    void choosePen(const char* event, const char* iconImage, const Color& color);
    void giveUpConnection();
    void saveScreenshot(platform::graphics::ImagePtr image);
    std::string formatted(const std::string& key, const std::string& argument) const;

    KVScreenEnvironment env_;
    Collaborators collaborators_;
    KVMirroringScreenLogic logic_;
    MenuRows rows_;
    std::vector<KVControlMenuItemPtr> controlmenuItemsArray_;
    std::shared_ptr<KVLocalAnnotationView> localAnnotationView_;
    std::shared_ptr<platform::ui::Notice> maskHud_;
    bool launchInAnnotationMode_ = false;
    bool inAnnotationMode_ = false;
    bool onTop_ = false;  // between appearing and disappearing
    Outlets outlets_;
    std::vector<platform::foundation::ObserverToken> observers_;
};
