#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "link/KVNode.h"
#include "platform/ui/Button.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Label.h"
#include "platform/ui/Notice.h"
#include "platform/ui/TextField.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/connect/KVConnectScreenHandOff.h"
#include "screens/navigation/KVViewController.h"

inline constexpr double KVSpecifyAddrNoticeDuration = 1.5;

// Reaches a display that discovery did not find by the IPv4 address the user types: checks the text,
// asks that address for the display's details over TCP (off the main thread, a spinner up meanwhile),
// and on an answer closes itself and hands the display to the list, which connects to it. Without an
// answer it stays open with a notice, the text kept.
class KVSpecifyAddrViewController : public KVViewController,
                                    public platform::ui::TextFieldDelegate,
                                    public KVSpecifyAddrScreen {
public:
    using Callback = std::function<void(std::shared_ptr<KVNode> node)>;

    struct Outlets {
        std::weak_ptr<platform::ui::TextField> addrText;
        std::weak_ptr<platform::ui::View> naviBarView;
        std::weak_ptr<platform::ui::View> addrInputView;
        std::weak_ptr<platform::ui::Label> titleLabel;
        std::weak_ptr<platform::ui::Button> cancelBtn;
        std::weak_ptr<platform::ui::Button> linkBtn;
    };

    explicit KVSpecifyAddrViewController(KVScreenEnvironment environment = {});

    // Whether the whole text is an address this screen asks: four numbers without leading zeros, the
    // first three 0 to 255, the last 1 to 255, nothing around them.
    static bool isAcceptedAddress(const std::string& text);

    Outlets& outlets() { return outlets_; }
    const KVScreenEnvironment& environment() const { return env_; }
    void setCallback(Callback callback) override { callback_ = std::move(callback); }
    // An address is being asked.
    bool isChecking() const { return checking_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutorotate() const override { return false; }

    // Actions.
    void linkButtonPressed();
    void dismiss();
    void dismissKeyboard();
    bool textFieldShouldReturn(platform::ui::TextField& field) override;
    // Checks the text and asks the address.
    void getNodeInfo();

private:
    std::shared_ptr<KVSpecifyAddrViewController> self();
    void nodeInfoDidArrive(std::shared_ptr<KVNode> node);

    KVScreenEnvironment env_;
    Outlets outlets_;
    Callback callback_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tapGestureRecognizer_;
    std::weak_ptr<platform::ui::Notice> spinner_;
    bool checking_ = false;
    bool cancelled_ = false;
};
