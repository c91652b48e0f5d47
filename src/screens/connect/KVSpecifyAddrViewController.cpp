/*
 * Runs the enter-an-address screen. The tap recognizer is made in the constructor, gets its target
 * in viewDidLoad, and is attached to the view only between viewWillAppear and viewDidDisappear.
 * Connect and the return key both go through getNodeInfo, which checks the text, shows a spinner
 * and queries the node manager on a global queue; the answer returns on the main run loop to
 * nodeInfoDidArrive. checking_ allows one query at a time, and cancelled_ stops everything once
 * the screen is closing.
 */
#include "screens/connect/KVSpecifyAddrViewController.h"

#include <regex>

#include "link/KVNodeManager.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "screens/KVArtwork.h"
#include "screens/KVNotices.h"
#include "screens/connect/KVSpecifyAddrScene.h"

using platform::foundation::globalQueue;
using platform::foundation::RunLoop;
using namespace platform::ui;

namespace {
constexpr const char* kPageName = "KVSpecifyAddrViewController";
// The keyboard for numbers and punctuation.
constexpr int kKeyboardNumbersAndPunctuation = 2;
}  // namespace

KVSpecifyAddrViewController::KVSpecifyAddrViewController(KVScreenEnvironment environment)
    : env_(environment.resolved()) {
    // A tap anywhere puts the keyboard away; the controls under it still get their taps.
    tapGestureRecognizer_ = std::make_shared<TapGestureRecognizer>();
    tapGestureRecognizer_->setCancelsTouchesInView(false);
}

std::shared_ptr<KVSpecifyAddrViewController> KVSpecifyAddrViewController::self() {
    return std::static_pointer_cast<KVSpecifyAddrViewController>(shared_from_this());
}

bool KVSpecifyAddrViewController::isAcceptedAddress(const std::string& text) {
    // Built once on first call; function-local static initialisation is thread-safe.
    static const std::regex address(
        R"(((25[0-5]|2[0-4]\d|1\d\d|[1-9]\d|\d)\.){3}(25[0-5]|2[0-4]\d|1\d\d|[1-9]\d|[1-9]))");
    // The first match must start at the first character and cover the whole text.
    std::smatch match;
    if (!std::regex_search(text, match, address)) return false;
    return match.position(0) == 0 && static_cast<size_t>(match.length(0)) == text.size();
}

void KVSpecifyAddrViewController::loadView() { loadSpecifyAddrScene(*this); }

void KVSpecifyAddrViewController::viewDidLoad() {
    KVViewController::viewDidLoad();
    std::weak_ptr<KVSpecifyAddrViewController> weak = self();
    // The target is added here, once; the recognizer itself is attached and detached with each
    // appearance.
    tapGestureRecognizer_->addTarget([weak](GestureRecognizer& recognizer) {
        if (auto screen = weak.lock(); screen && recognizer.state() == GestureState::Ended) screen->dismissKeyboard();
    });
    view()->setBackgroundColor(KVArtwork::pattern("bg.png", KVArtwork::background()));
    if (auto bar = outlets_.naviBarView.lock())
        bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    if (auto row = outlets_.addrInputView.lock())
        row->setBackgroundColor(KVArtwork::pattern("cellBg2Line_45h.png", KVArtwork::surface()));
    if (auto title = outlets_.titleLabel.lock()) title->setText(env_.localized("kv_nodelist_specify_ip"));
    if (auto cancel = outlets_.cancelBtn.lock()) cancel->setTitle(env_.localized("kv_common_cancel"));
    if (auto link = outlets_.linkBtn.lock()) link->setTitle(env_.localized("kv_nodelist_connect"));
    if (auto field = outlets_.addrText.lock()) {
        field->setPlaceholder(env_.localized("kv_nodelist_ip_tip"));
        field->setPlaceholderColor(platform::graphics::Color{0.8, 0.8, 0.8, 0.8});
        field->setKeyboardType(kKeyboardNumbersAndPunctuation);
        field->setDelegate(std::static_pointer_cast<TextFieldDelegate>(self()));
    }
}

void KVSpecifyAddrViewController::viewWillAppear(bool animated) {
    KVViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("nodelist_enter_addr_page");
    view()->addGestureRecognizer(tapGestureRecognizer_);
}

void KVSpecifyAddrViewController::viewDidAppear(bool animated) {
    KVViewController::viewDidAppear(animated);
    if (auto field = outlets_.addrText.lock()) field->becomeFirstResponder();
}

void KVSpecifyAddrViewController::viewWillDisappear(bool animated) {
    env_.analytics->endLogPageView(kPageName);
    KVViewController::viewWillDisappear(animated);
}

void KVSpecifyAddrViewController::viewDidDisappear(bool animated) {
    // The shared_ptr member keeps the recognizer alive for the next appearance.
    view()->removeGestureRecognizer(tapGestureRecognizer_.get());
    KVViewController::viewDidDisappear(animated);
}

// ---------------------------------------------------------------------------------------------------------
// Actions

void KVSpecifyAddrViewController::linkButtonPressed() { getNodeInfo(); }

bool KVSpecifyAddrViewController::textFieldShouldReturn(TextField& /*field*/) {
    dismissKeyboard();
    // The return key both hides the keyboard and submits, the same path as the connect button.
    getNodeInfo();
    return true;
}

void KVSpecifyAddrViewController::dismiss() {
    // A check still under way is let go: its answer no longer opens anything.
    cancelled_ = true;
    dismissViewController(true);
}

void KVSpecifyAddrViewController::dismissKeyboard() {
    if (auto window = Application::shared().keyWindow()) window->endEditing();
}

void KVSpecifyAddrViewController::getNodeInfo() {
    // A second press while a query runs, or any press once the screen is closing, is ignored.
    if (checking_ || cancelled_) return;
    auto field = outlets_.addrText.lock();
    const std::string address = field ? field->text() : std::string();
    if (!isAcceptedAddress(address)) {
        KVNotices::showImage(view(), "error.png", env_.localized("kv_nodelist_address_invalid"),
                             KVSpecifyAddrNoticeDuration);
        return;
    }
    checking_ = true;
    spinner_ = KVNotices::showSpinner(view(), {});
    // The query waits up to the node-info time-out for an answer: not on the main thread.
    std::weak_ptr<KVSpecifyAddrViewController> weak = self();
    // The address is captured by value, so edits to the field during the query do not change what
    // is asked. The screen is held weakly, so a closed screen drops the answer.
    globalQueue().async([weak, manager = env_.nodeManager, address] {
        std::shared_ptr<KVNode> node;
        // nodeInfoDidArrive treats a node left null as no answer.
        manager->requestServerInfo(address, &node);
        RunLoop::main().async([weak, node] {
            if (auto screen = weak.lock()) screen->nodeInfoDidArrive(node);
        });
    });
}

void KVSpecifyAddrViewController::nodeInfoDidArrive(std::shared_ptr<KVNode> node) {
    checking_ = false;
    // The spinner is hidden on every answer, even when the screen was dismissed meanwhile.
    if (auto spinner = spinner_.lock()) spinner->hide(true);
    if (cancelled_) return;
    // On failure the text stays and checking_ is already clear, so the user can edit and retry.
    if (!node) {
        KVLog("time out");
        KVNotices::showImage(view(), "error.png", env_.localized("kv_nodelist_connection_failed"),
                             KVSpecifyAddrNoticeDuration);
        return;
    }
    cancelled_ = true;  // closing: nothing more is asked from here
    std::weak_ptr<KVSpecifyAddrViewController> weak = self();
    // The callback runs in the dismissal's completion, after this screen has gone; an unset
    // callback means nothing is handed over.
    dismissViewController(true, [weak, node] {
        auto screen = weak.lock();
        if (screen && screen->callback_) screen->callback_(node);
    });
}
