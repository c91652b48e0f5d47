#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "link/KVNode.h"
#include "platform/ui/Button.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Label.h"
#include "platform/ui/Notice.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextField.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/navigation/KVViewController.h"

// After a refused password, the field takes the keyboard again this long after the notice came.
inline constexpr double KVLoginRefocusDelay = 2.0;
inline constexpr double KVLoginNoticeDuration = 1.5;
inline constexpr double KVLoginLockedNoticeDuration = 2.0;

// Asks for the password of a display that needs one and connects with it; on success it may save the
// password for that display, closes itself and tells the display list (callback with 1). Every other
// result leaves it open with a notice, so the user can try again or cancel.
class KVLoginViewController : public KVViewController, public platform::ui::TextFieldDelegate {
public:
    using Callback = std::function<void(int result)>;

    struct Outlets {
        std::weak_ptr<platform::ui::TextField> passwordText;
        std::weak_ptr<platform::ui::Switch> savePassSwitch;
        std::weak_ptr<platform::ui::View> naviBarView;
        std::weak_ptr<platform::ui::Label> titleLabel;
        std::weak_ptr<platform::ui::Button> cancelBtn;
        std::weak_ptr<platform::ui::Button> linkBtn;
        std::weak_ptr<platform::ui::View> passInputView;
        std::weak_ptr<platform::ui::View> savePassOptionView;
        std::weak_ptr<platform::ui::Label> passwordLabel;
        std::weak_ptr<platform::ui::Label> savePasswordLabel;
    };

    explicit KVLoginViewController(KVScreenEnvironment environment = {});

    Outlets& outlets() { return outlets_; }
    const KVScreenEnvironment& environment() const { return env_; }
    std::shared_ptr<KVNode> targetNode() const { return targetNode_; }
    void setTargetNode(std::shared_ptr<KVNode> node) { targetNode_ = std::move(node); }
    void setCallback(Callback callback) { callback_ = std::move(callback); }
    bool isConnecting() const { return connecting_.load(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override { return true; }

    // Actions. Cancel (dismiss) does nothing while a connect is under way.
    void dismiss();
    void linkButtonPressed();
    bool textFieldShouldReturn(platform::ui::TextField& field) override;
    void dismissKeyboard();
    void connectToTargetNode();

private:
    std::shared_ptr<KVLoginViewController> self();
    void connectionDidFinish(int result, const std::string& password, bool savePassword);
    void showFailure(const std::string& key);

    KVScreenEnvironment env_;
    Outlets outlets_;
    std::shared_ptr<KVNode> targetNode_;
    Callback callback_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tapGestureRecognizer_;
    std::weak_ptr<platform::ui::Notice> spinner_;
    std::atomic<bool> connecting_{false};
};
