#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "input/KVHIDManager.h"
#include "menu/KVControlMenu.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/navigation/KVViewController.h"
#include "screens/touch/KVKeyboard.h"
#include "screens/touch/KVScrollerView.h"
#include "screens/touch/KVTouchPad.h"
#include "screens/touch/KVTouchPadMenuRows.h"

class KVNavigationController;

// The screen that drives the display's mouse and keyboard without showing its picture: the touch pad
// and its scroll strip, left and right buttons under the pad, the hidden keyboard, and the control
// menu's rows (close window, switch window, keyboard, show desktop, spotlight, home). It turns every
// event of these into a remote-input message of the input manager. The spotlight row is a toggle that
// the display's answer confirms; without an answer within 3 s it goes back off. Leaving the screen,
// and any other row, switches the spotlight off. Main thread only, except the spotlight answer.
class KVTouchPadViewController : public KVViewController,
                                 public KVTouchPadDelegate,
                                 public KVKeyboardDelegate,
                                 public KVControlMenuDelegate,
                                 public KVHIDManagerDelegate {
public:
    static constexpr double kSpotlightTimeout = 3.0;  // s to wait for the display's answer
    // Pointer moves and scrolls travel as signed 16-bit numbers: larger ones are cut to this.
    static constexpr double kMaxOffset = 32767;

    static constexpr const char* kSpotlightOnImage = "controlmenu_spotlight_on.png";
    static constexpr const char* kSpotlightOffImage = "controlmenu_spotlight_off.png";

    // Empty collaborators: the process-wide input manager and control menu.
    explicit KVTouchPadViewController(KVScreenEnvironment environment = {},
                                      std::shared_ptr<KVHIDManager> hidManager = nullptr,
                                      std::shared_ptr<KVControlMenu> controlMenu = nullptr);
    ~KVTouchPadViewController() override;

    // --- Screen life
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // Builds the six rows in the device's order and installs them in the control menu.
    void setupControlMenu();

    // --- Pad, strip and buttons
    void touchPadMoveOffset(KVTouchPad* pad, Point offset) override;
    void touchPadScrollOffset(KVTouchPad* pad, Point offset) override;
    void touchPadLeftButtonUp(KVTouchPad* pad) override;
    void touchPadLeftButtonDown(KVTouchPad* pad) override;
    void touchPadLeftButtonClick(KVTouchPad* pad) override;
    void touchPadRightButtonUp(KVTouchPad* pad) override;
    void touchPadRightButtonDown(KVTouchPad* pad) override;
    void touchPadRightButtonClick(KVTouchPad* pad) override;

    // --- Hidden keyboard
    void keyboardDidReceiveKey(KVKeyboard& keyboard, int key) override;
    void keyboardDidReceiveText(KVKeyboard& keyboard, const std::string& text) override;

    // --- Window shortcuts and buttons
    void closeApplication();
    void switchApplication();
    void showDesktop();
    void popupKeyboard();
    void dismissKeyboard();
    void backButtonPressed();

    // --- Control menu
    void menuListDidSelectedAtIndex(const platform::ui::IndexPath& indexPath) override;
    void menuListDidDeselectedAtIndex(const platform::ui::IndexPath& indexPath) override;
    void menuListViewDidShown() override;

    // --- Spotlight
    // On: sends on, shows the "off" icon and waits 3 s for the answer. Off: sends off, shows the "on"
    // icon and stops waiting; the row itself follows the display's answer.
    void switchSpotlightState(bool on);
    // No answer in time: the row goes off.
    void didSendSpotlightMessageTimeout();
    // The display's answer (transport queue): handled on the main queue, while this screen is on top.
    void didReceiveSpotlightMessage(bool on) override;

    // --- State
    const std::vector<KVControlMenuItemPtr>& menuListItemsArray() const { return menuListItemsArray_; }
    const KVTouchPadMenuRows& menuRows() const { return rows_; }
    bool isWaitingForSpotlightAnswer() const { return spotlightTimeout_ != 0; }
    const std::shared_ptr<KVHIDManager>& hidManager() const { return hid_; }
    const std::shared_ptr<KVControlMenu>& controlMenu() const { return menu_; }

    // --- Outlets the layout connects
    struct Outlets {
        std::weak_ptr<platform::ui::View> naviBarView;
        std::weak_ptr<KVTouchPad> touchPadView;
        std::weak_ptr<KVKeyboard> keyboard;
        std::weak_ptr<platform::ui::Button> leftButton;
        std::weak_ptr<platform::ui::Button> rightButton;
        std::weak_ptr<platform::ui::Label> titleLabel;
        std::weak_ptr<platform::ui::Button> backButton;
        std::weak_ptr<KVScrollerView> scrollerView;
        std::weak_ptr<platform::ui::View> scrollerViewBg;
    };
    void setOutlets(Outlets outlets) { outlets_ = std::move(outlets); }
    std::shared_ptr<platform::ui::View> naviBarView() const { return outlets_.naviBarView.lock(); }
    std::shared_ptr<KVTouchPad> touchPadView() const { return outlets_.touchPadView.lock(); }
    std::shared_ptr<KVKeyboard> keyboard() const { return outlets_.keyboard.lock(); }
    std::shared_ptr<platform::ui::Button> leftButton() const { return outlets_.leftButton.lock(); }
    std::shared_ptr<platform::ui::Button> rightButton() const { return outlets_.rightButton.lock(); }
    std::shared_ptr<platform::ui::Label> titleLabel() const { return outlets_.titleLabel.lock(); }
    std::shared_ptr<platform::ui::Button> backButton() const { return outlets_.backButton.lock(); }
    std::shared_ptr<KVScrollerView> scrollerView() const { return outlets_.scrollerView.lock(); }
    std::shared_ptr<platform::ui::View> scrollerViewBg() const { return outlets_.scrollerViewBg.lock(); }

private:
    std::shared_ptr<KVTouchPadViewController> self();
    KVNavigationController* kvNavigationController() const;
    KVControlMenuItemPtr spotlightItem() const;
    void setSpotlightIcon(const char* imageName);
    void cancelSpotlightTimeout();
    void sendKeys(std::initializer_list<uint8_t> down, std::initializer_list<uint8_t> up);
    void sendPointer(int command, Point offset = {});

    KVScreenEnvironment env_;
    std::shared_ptr<KVHIDManager> hid_;
    std::shared_ptr<KVControlMenu> menu_;
    KVTouchPadMenuRows rows_;
    std::vector<KVControlMenuItemPtr> menuListItemsArray_;
    uint64_t spotlightTimeout_ = 0;  // UIClock id of the pending time-out, 0 when none
    bool onTop_ = false;             // between appearing and disappearing: the menu is this screen's
    Outlets outlets_;
};
