/*
 * Runs the password screen. loadLoginScene builds the view, and viewDidLoad styles it and gives it
 * its texts; appearing starts the page log and focuses the field. A connect, from the button or
 * the return key, reads the field and the switch, shows a spinner and calls the node manager on a
 * global queue. The connecting_ flag blocks a second connect and cancel until the result comes
 * back and is handled on the main loop.
 */
#include "screens/connect/KVLoginViewController.h"

#include "link/KVNodeManager.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIClock.h"
#include "screens/KVArtwork.h"
#include "screens/KVNotices.h"
#include "screens/connect/KVLoginScene.h"

using platform::foundation::globalQueue;
using platform::foundation::RunLoop;
using namespace platform::ui;

namespace {
constexpr const char* kPageName = "KVLoginViewController";
}

KVLoginViewController::KVLoginViewController(KVScreenEnvironment environment) : env_(environment.resolved()) {
    // A tap anywhere on the screen puts the keyboard away; the controls under it still get their taps.
    tapGestureRecognizer_ = std::make_shared<TapGestureRecognizer>();
    tapGestureRecognizer_->setCancelsTouchesInView(false);
}

std::shared_ptr<KVLoginViewController> KVLoginViewController::self() {
    return std::static_pointer_cast<KVLoginViewController>(shared_from_this());
}

void KVLoginViewController::loadView() { loadLoginScene(*this); }

void KVLoginViewController::viewDidLoad() {
    KVViewController::viewDidLoad();
    std::weak_ptr<KVLoginViewController> weak = self();
    // The target is added here, not in the constructor, because the weak pointer needs the screen
    // to be shared already.
    tapGestureRecognizer_->addTarget([weak](GestureRecognizer& recognizer) {
        if (auto login = weak.lock(); login && recognizer.state() == GestureState::Ended) login->dismissKeyboard();
    });
    view()->setBackgroundColor(KVArtwork::pattern("bg.png", KVArtwork::background()));
    if (auto bar = outlets_.naviBarView.lock())
        bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    for (const auto& row : {outlets_.passInputView.lock(), outlets_.savePassOptionView.lock()})
        if (row) row->setBackgroundColor(KVArtwork::pattern("cellBg2Line_45h.png", KVArtwork::surface()));
    if (auto title = outlets_.titleLabel.lock()) title->setText(env_.localized("kv_nodelist_input_pass"));
    if (auto cancel = outlets_.cancelBtn.lock()) cancel->setTitle(env_.localized("kv_common_cancel"));
    if (auto link = outlets_.linkBtn.lock()) link->setTitle(env_.localized("kv_nodelist_connect"));
    if (auto label = outlets_.passwordLabel.lock()) label->setText(env_.localized("kv_nodelist_password"));
    if (auto label = outlets_.savePasswordLabel.lock()) label->setText(env_.localized("kv_nodelist_save_password"));
    if (auto field = outlets_.passwordText.lock()) {
        field->setPlaceholder(env_.localized("kv_nodelist_password_placeholder"));
        field->setPlaceholderColor(platform::graphics::Color(0.8, 0.8, 0.8, 0.8));
        // The screen itself receives the return key, which connects just like the button.
        field->setDelegate(std::static_pointer_cast<TextFieldDelegate>(self()));
    }
}

void KVLoginViewController::viewWillAppear(bool animated) {
    KVViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("nodelist_enter_login_page");
    Application::shared().setStatusBarHidden(true);
    // Added on each appearance and removed in viewDidDisappear, so the recognizer is attached only
    // while the screen shows.
    view()->addGestureRecognizer(tapGestureRecognizer_);
}

void KVLoginViewController::viewDidAppear(bool animated) {
    KVViewController::viewDidAppear(animated);
    if (auto field = outlets_.passwordText.lock()) field->becomeFirstResponder();
}

void KVLoginViewController::viewWillDisappear(bool animated) {
    env_.analytics->endLogPageView(kPageName);
    KVViewController::viewWillDisappear(animated);
}

void KVLoginViewController::viewDidDisappear(bool animated) {
    // Removed by pointer; the screen keeps its shared copy for the next appearance.
    view()->removeGestureRecognizer(tapGestureRecognizer_.get());
    KVViewController::viewDidDisappear(animated);
}

// ---------------------------------------------------------------------------------------------------------
// Actions

void KVLoginViewController::dismiss() {
    // A connect under way ends in this screen: closed now, its result would reach nobody (a display
    // connected behind the list, a password not saved).
    if (connecting_.load()) return;
    dismissViewController(true);
}

void KVLoginViewController::linkButtonPressed() {
    dismissKeyboard();
    connectToTargetNode();
}

bool KVLoginViewController::textFieldShouldReturn(TextField& /*field*/) {
    dismissKeyboard();
    connectToTargetNode();
    return true;
}

void KVLoginViewController::dismissKeyboard() {
    if (auto window = Application::shared().keyWindow()) window->endEditing();
}

void KVLoginViewController::connectToTargetNode() {
    // exchange sets the flag and returns its old value in one step, so a second press during a
    // connect returns at once; with no target the flag is never set.
    if (!targetNode_ || connecting_.exchange(true)) return;
    auto field = outlets_.passwordText.lock();
    auto save = outlets_.savePassSwitch.lock();
    // What the user typed and chose, read here on the main thread for the connect on another.
    const std::string password = field ? field->text() : std::string();
    const bool savePassword = save && save->isOn();
    spinner_ = KVNotices::showSpinner(view(), {});
    std::weak_ptr<KVLoginViewController> weak = self();
    // The block captures the manager, the node and copies of the inputs, so it needs nothing from
    // the screen; only the result goes through the weak pointer and is dropped if the screen is
    // gone.
    globalQueue().async([weak, manager = env_.nodeManager, node = targetNode_, password, savePassword] {
        manager->connectToNode(node, password, [weak, password, savePassword](int result) {
            if (auto login = weak.lock()) login->connectionDidFinish(result, password, savePassword);
        });
    });
}

void KVLoginViewController::connectionDidFinish(int result, const std::string& password, bool savePassword) {
    std::weak_ptr<KVLoginViewController> weak = self();
    // The spinner is hidden through the main loop, because this method runs inside the node
    // manager's result callback.
    RunLoop::main().async([weak] {
        if (auto login = weak.lock())
            if (auto spinner = login->spinner_.lock()) spinner->hide(true);
    });
    KVLog("connection result %d", result);
    // The password is saved only for an accepted connect with the switch on, keyed by the node's
    // uid.
    if (result == KVVerifyResultAccepted && savePassword) env_.nodeManager->savePassword(password, targetNode_->uid());

    RunLoop::main().async([weak, result] {
        auto login = weak.lock();
        if (!login) return;
        // Cleared before the branch, so after any result the user can connect again or cancel.
        login->connecting_ = false;
        if (result == KVVerifyResultAccepted) {
            // The callback runs after the close animation finishes, only if the screen still
            // exists by then.
            login->dismissViewController(true, [weak] {
                auto closed = weak.lock();
                if (closed && closed->callback_) closed->callback_(KVVerifyResultAccepted);
            });
        } else if (result == KVVerifyResultRefused) {
            login->showFailure("kv_nodelist_wrong_pass");
            // After a refusal the notice shows first; after the delay, the field takes the
            // keyboard again if the screen still exists.
            UIClock::schedule(KVLoginRefocusDelay, [weak] {
                if (auto again = weak.lock())
                    if (auto field = again->outlets_.passwordText.lock()) field->becomeFirstResponder();
            });
        } else if (result == KVVerifyResultLocked) {
            KVNotices::showDetail(login->view(), login->env_.localized("kv_nodelist_connection_locked"),
                                  KVLoginLockedNoticeDuration);
        } else if (result < 0) {
            login->showFailure("kv_nodelist_connection_failed");
        } else {
            login->showFailure("kv_nodelist_connection_unknown_error");
        }
    });
}

void KVLoginViewController::showFailure(const std::string& key) {
    // All failure notices share the error image and the duration; the key is looked up in the
    // localized strings.
    KVNotices::showImage(view(), "error.png", env_.localized(key), KVLoginNoticeDuration);
}
