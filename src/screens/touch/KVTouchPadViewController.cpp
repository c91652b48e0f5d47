/*
 * Runs the touch-pad screen and acts as the delegate for the pad, the strip, the buttons, the
 * hidden keyboard, the HID manager and the control menu. Pad and button reports become HID
 * commands, with each axis clamped to ±kMaxOffset. Keys and window shortcuts become keyboard
 * commands. Each appearance rebuilds the menu rows in the device's order, and a row selection
 * dispatches by comparing against those positions. Turning spotlight on sends a message and starts
 * a timeout. The timeout, a deselection or a received "off" answer resets the row and icon. onTop_
 * keeps late answers from touching the menu after the screen leaves.
 */
#include "screens/touch/KVTouchPadViewController.h"

#include <algorithm>

#include "link/KVNodeManager.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIClock.h"
#include "screens/KVArtwork.h"
#include "screens/navigation/KVNavigationController.h"
#include "screens/touch/KVTouchPadView.h"

using platform::foundation::RunLoop;
using platform::graphics::Color;
using platform::graphics::Image;
using platform::ui::IndexPath;
using platform::ui::UIClock;

namespace {

// This is the page name used for both the begin and the end analytics page view.
constexpr const char* kPageName = "KVTouchPadViewController";

double clampOffset(double value) {
    return std::clamp(value, -KVTouchPadViewController::kMaxOffset, KVTouchPadViewController::kMaxOffset);
}

// The input manager on the screens' node manager: the process-wide one in the app, one of its own on
// a test's link.
std::shared_ptr<KVHIDManager> defaultHIDManager(const KVScreenEnvironment& env) {
    // The check compares object identity, not equality.
    if (env.nodeManager.get() == &KVNodeManager::sharedInstance())
        return KVHIDManager::sharedInstance().shared_from_this();
    return KVHIDManager::create(env.nodeManager);
}

}  // namespace

// A null input manager or menu falls back to the default. defaultHIDManager reads the resolved
// env_, so env_ must stay declared before hid_.
KVTouchPadViewController::KVTouchPadViewController(KVScreenEnvironment environment,
                                                   std::shared_ptr<KVHIDManager> hidManager,
                                                   std::shared_ptr<KVControlMenu> controlMenu)
    : env_(environment.resolved()),
      hid_(hidManager ? std::move(hidManager) : defaultHIDManager(env_)),
      menu_(controlMenu ? std::move(controlMenu) : KVControlMenu::sharedInstance().shared_from_this()) {}

KVTouchPadViewController::~KVTouchPadViewController() {
    // This stops a spotlight timeout that is still scheduled.
    UIClock::cancel(spotlightTimeout_);
}

std::shared_ptr<KVTouchPadViewController> KVTouchPadViewController::self() {
    // This requires the screen to be owned by a shared_ptr.
    return std::static_pointer_cast<KVTouchPadViewController>(shared_from_this());
}

KVNavigationController* KVTouchPadViewController::kvNavigationController() const {
    return dynamic_cast<KVNavigationController*>(navigationController());
}

// Screen life

void KVTouchPadViewController::loadView() {
    // make also fills in the outlets, and every outlet getter below may return null, so each use
    // is guarded.
    setView(KVTouchPadView::make(*this));
}

void KVTouchPadViewController::viewDidLoad() {
    KVViewController::viewDidLoad();
    if (auto label = titleLabel()) label->setText(env_.localized("kv_touchpad_title"));
    if (auto button = backButton()) button->setTitle(env_.localized("kv_common_back"));
    if (auto button = leftButton()) button->setTitle(env_.localized("kv_touchpad_left"));
    if (auto button = rightButton()) button->setTitle(env_.localized("kv_touchpad_right"));

    view()->setBackgroundColor(KVArtwork::pattern("bg.png", KVArtwork::background()));
    if (auto bar = naviBarView())
        bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    if (auto pad = touchPadView()) pad->setBackgroundColor(Color::clear());
    if (auto strip = scrollerView()) strip->setBackgroundColor(Color::clear());
    if (auto strip = scrollerViewBg())
        strip->setBackgroundColor(KVArtwork::pattern("touchPadScrollerView", KVArtwork::raised()));
    const platform::graphics::EdgeInsets caps{1, 1, 1, 1};
    for (const auto& button : {leftButton(), rightButton()}) {
        if (!button) continue;
        button->setBackgroundColor(Color::clear());
        for (auto [name, state] :
             {std::pair{"touchPadBtnBg", platform::ui::kControlStateNormal},
              std::pair{"touchPadBtnBg_pressed", platform::ui::kControlStateHighlighted}}) {
            if (auto image = Image::named(name))
                button->setBackgroundImage(platform::graphics::makeImage(image->withCapInsets(caps)), state);
        }
    }
    // The HID manager delivers its answers, such as didReceiveSpotlightMessage, to this screen.
    hid_->setDelegate(self());
}

void KVTouchPadViewController::viewWillAppear(bool animated) {
    KVViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    // The menu is rebuilt on every appearance, which also sets onTop_ again.
    setupControlMenu();
}

void KVTouchPadViewController::viewDidAppear(bool animated) {
    KVViewController::viewDidAppear(animated);
    auto* nav = kvNavigationController();
    // While the mask is locked the menu is not shown now.
    if (nav && nav->isMaskLocked()) return;  // the navigation controller shows the menu on unlock
    menu_->showInView(view());
    menu_->setDelegate(self());
}

void KVTouchPadViewController::viewWillDisappear(bool animated) {
    // Spotlight is turned off and onTop_ cleared before the menu is cleared, so a late answer is
    // ignored.
    switchSpotlightState(false);
    onTop_ = false;
    menu_->removeAndClearItems(true);
    KVViewController::viewWillDisappear(animated);
    env_.analytics->endLogPageView(kPageName);
}

void KVTouchPadViewController::setupControlMenu() {
    // On a phone, spotlight, home and show desktop take rows 3, 4 and 5. On a tablet, show
    // desktop, spotlight and home take them.
    rows_ = KVTouchPadMenuRows::forDevice(platform::ui::Application::shared().isTablet());
    struct Row {
        int64_t position;
        const char* image;
        const char* title;
    };
    const Row rows[] = {
        {rows_.closeWindow, "controlmenu_close_window.png", "kv_control_menu_close_window"},
        {rows_.switchWindow, "controlmenu_switch_window@2x.png", "kv_control_menu_switch_window"},
        {rows_.keyboard, "controlmenu_keyboard.png", "kv_control_menu_keyboard"},
        {rows_.showDesktop, "controlmenu_minimum_windows@2x.png", "kv_control_menu_desktop"},
        {rows_.spotlight, kSpotlightOnImage, "kv_control_menu_spotlight"},
        {rows_.home, "controlmenu_mainlauncher.png", "kv_control_menu_homepage"},
    };
    // Each of the six distinct positions is filled, so every slot gets an item.
    menuListItemsArray_.assign(KVTouchPadMenuRows::kCount, nullptr);
    for (const Row& row : rows)
        menuListItemsArray_[static_cast<size_t>(row.position)] =
            std::make_shared<KVControlMenuItem>(row.image, env_.localized(row.title));
    menu_->setupWithItems(menuListItemsArray_, false, {rows_.spotlight});
    menu_->setDelegate(self());
    onTop_ = true;
}

// Pad, strip and buttons

void KVTouchPadViewController::sendPointer(int command, Point offset) {
    // Each axis is clamped on its own, so a long move keeps the sign of each axis but may lose its
    // direction.
    hid_->sendHIDActionWithCommand(command, {clampOffset(offset.x), clampOffset(offset.y)});
}

void KVTouchPadViewController::touchPadMoveOffset(KVTouchPad*, Point offset) {
    // Pad steps are doubled before the clamp. Example: (3, −4) is sent as (6, −8).
    sendPointer(KVHIDCommandMouseMove, {2 * offset.x, 2 * offset.y});
}

void KVTouchPadViewController::touchPadScrollOffset(KVTouchPad*, Point offset) {
    // The pad has already scaled the scroll by 3, and the strip sends its own amount, so no factor
    // is applied here.
    sendPointer(KVHIDCommandScroll, offset);
}

void KVTouchPadViewController::touchPadLeftButtonUp(KVTouchPad*) {
    sendPointer(KVHIDCommandLeftButtonUp);
}

void KVTouchPadViewController::touchPadLeftButtonDown(KVTouchPad*) {
    sendPointer(KVHIDCommandLeftButtonDown);
}

void KVTouchPadViewController::touchPadLeftButtonClick(KVTouchPad*) {
    // Only clicks are logged. Button presses and releases are not.
    env_.analytics->event("touchpad_click_left");
    sendPointer(KVHIDCommandLeftClick);
}

void KVTouchPadViewController::touchPadRightButtonUp(KVTouchPad*) {
    sendPointer(KVHIDCommandRightButtonUp);
}

void KVTouchPadViewController::touchPadRightButtonDown(KVTouchPad*) {
    sendPointer(KVHIDCommandRightButtonDown);
}

void KVTouchPadViewController::touchPadRightButtonClick(KVTouchPad*) {
    env_.analytics->event("touchpad_click_right");
    sendPointer(KVHIDCommandRightClick);
}

// Hidden keyboard

void KVTouchPadViewController::keyboardDidReceiveKey(KVKeyboard&, int key) {
    // Only the low byte is kept. Example: 0x141 is sent as 0x41, pressed and then released.
    const auto value = static_cast<uint8_t>(key & 0xFF);
    sendKeys({value}, {value});
}

void KVTouchPadViewController::keyboardDidReceiveText(KVKeyboard&, const std::string& text) {
    hid_->sendKeyboardActionWithCommand(KVKeyboardCommandText, std::optional<std::string>(text));
}

// Window shortcuts and buttons

void KVTouchPadViewController::sendKeys(std::initializer_list<uint8_t> down,
                                        std::initializer_list<uint8_t> up) {
    // All presses are sent first, then all releases in the same order. For close window that is
    // Alt down, F4 down, Alt up, F4 up.
    for (uint8_t key : down) hid_->sendKeyboardActionWithCommand(KVHIDCommandKeyDown, key);
    for (uint8_t key : up) hid_->sendKeyboardActionWithCommand(KVHIDCommandKeyUp, key);
}

void KVTouchPadViewController::closeApplication() {
    sendKeys({KVVirtualKeyAlt, KVVirtualKeyF4}, {KVVirtualKeyAlt, KVVirtualKeyF4});
}

void KVTouchPadViewController::switchApplication() {
    // Switching windows is sent as one named key, not as key presses.
    hid_->sendKeyboardActionWithCommand(KVKeyboardCommandNamedKey,
                                        std::optional<std::string>(KVKeyNameSwitchWindow));
}

void KVTouchPadViewController::showDesktop() {
    sendKeys({KVVirtualKeyLeftWindows, KVVirtualKeyD}, {KVVirtualKeyLeftWindows, KVVirtualKeyD});
}

void KVTouchPadViewController::popupKeyboard() {
    if (auto field = keyboard()) field->popup();
}

void KVTouchPadViewController::dismissKeyboard() {
    if (auto field = keyboard()) field->hide();
}

void KVTouchPadViewController::backButtonPressed() {
    env_.analytics->event("touchpad_click_back");
    // Without a navigation controller, back does nothing.
    if (auto* nav = kvNavigationController()) nav->back();
}

// Control menu

void KVTouchPadViewController::menuListDidSelectedAtIndex(const IndexPath& indexPath) {
    const int64_t row = indexPath.row;
    // Any other row turns spotlight off first, before its own action.
    if (row != rows_.spotlight) switchSpotlightState(false);
    if (row == rows_.closeWindow) {
        env_.analytics->event("touchpad_click_close_window");
        closeApplication();
    } else if (row == rows_.switchWindow) {
        env_.analytics->event("touchpad_click_switch_window");
        switchApplication();
    } else if (row == rows_.showDesktop) {
        env_.analytics->event("touchpad_click_minimum_windows");
        showDesktop();
    } else if (row == rows_.keyboard) {
        env_.analytics->event("touchpad_click_keyboard");
        popupKeyboard();
    } else if (row == rows_.spotlight) {
        env_.analytics->event("touchpad_click_spotlight");
        switchSpotlightState(true);
    } else if (row == rows_.home) {
        env_.analytics->event("touchpad_click_home");
        auto* nav = kvNavigationController();
        // Without a navigation controller, home does nothing.
        if (!nav) return;
        if (auto launcher = nav->getMainLauncherController()) {
            // The screen returns to an existing launcher if there is one. Otherwise it navigates
            // to a new launcher view.
            nav->popToViewController(launcher.get(), true);
        } else {
            nav->naviToMainLauncherView();
        }
    }
}

void KVTouchPadViewController::menuListDidDeselectedAtIndex(const IndexPath& indexPath) {
    if (indexPath.row == rows_.spotlight) switchSpotlightState(false);
}

void KVTouchPadViewController::menuListViewDidShown() {
    // Opening the menu hides the hidden keyboard.
    dismissKeyboard();
}

// Spotlight

KVControlMenuItemPtr KVTouchPadViewController::spotlightItem() const {
    const auto index = static_cast<size_t>(rows_.spotlight);
    // The item list is empty until setupControlMenu runs, so this may return null.
    return index < menuListItemsArray_.size() ? menuListItemsArray_[index] : nullptr;
}

void KVTouchPadViewController::setSpotlightIcon(const char* imageName) {
    if (auto item = spotlightItem()) item->setIconImage(Image::named(imageName));
}

void KVTouchPadViewController::cancelSpotlightTimeout() {
    UIClock::cancel(spotlightTimeout_);
    spotlightTimeout_ = 0;
}

void KVTouchPadViewController::switchSpotlightState(bool on) {
    // The message is sent both on and off, even when the state does not change.
    hid_->sendSetSpotlightMessage(on);
    if (on) {
        setSpotlightIcon(kSpotlightOffImage);
        // Only one timeout is pending at a time.
        cancelSpotlightTimeout();
        std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
        spotlightTimeout_ = UIClock::schedule(kSpotlightTimeout, [weak] {
            if (auto screen = std::static_pointer_cast<KVTouchPadViewController>(weak.lock())) {
                // The id is cleared before handling, so a later cancel does not target a timer
                // that has already run.
                screen->spotlightTimeout_ = 0;
                screen->didSendSpotlightMessageTimeout();
            }
        });
    } else {
        setSpotlightIcon(kSpotlightOnImage);
        cancelSpotlightTimeout();
    }
}

void KVTouchPadViewController::didSendSpotlightMessageTimeout() {
    // A timeout only resets the row and icon. It sends no "off" message.
    menu_->menuListDeselectItemAtIndex(rows_.spotlight);
    setSpotlightIcon(kSpotlightOnImage);
}

void KVTouchPadViewController::didReceiveSpotlightMessage(bool on) {
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    // The answer is handled on the main run loop, holding the screen weakly.
    RunLoop::main().async([weak, on] {
        auto screen = std::static_pointer_cast<KVTouchPadViewController>(weak.lock());
        // An answer that comes after the screen left must not touch the rows of the next one.
        if (!screen || !screen->onTop_) return;
        screen->cancelSpotlightTimeout();
        // An "on" answer only stops the timeout, and the row stays selected.
        if (on) return;
        screen->menu_->menuListDeselectItemAtIndex(screen->rows_.spotlight);
        screen->setSpotlightIcon(kSpotlightOnImage);
    });
}
