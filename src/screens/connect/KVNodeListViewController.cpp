/*
 * Drives the root connection screen. Discovery answers arrive through nodeListDidUpdate, possibly
 * off the main thread, and become a row snapshot; the table reloads only when what it shows has
 * changed. A tap, a typed address and a verified QR code all lead to connectToNode. That sets the
 * target under targetMutex_, and connectToTargetNode then either opens the login segue or raises
 * connecting_ and connects on a global queue. connectionDidFinish shows the result on the main
 * thread and only then lowers connecting_. Each appearance closes the connection and restarts
 * discovery, except the one return after a presented login.
 */
#include "screens/connect/KVNodeListViewController.h"

#include <cstdio>
#include <cstdlib>

#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Reachability.h"
#include "platform/system/Vibration.h"
#include "platform/ui/Storyboard.h"
#include "screens/KVArtwork.h"
#include "screens/KVNotices.h"
#include "screens/connect/KVLoginViewController.h"
#include "screens/connect/KVNodeListCell.h"
#include "screens/connect/KVNodeListScene.h"
#include "screens/navigation/KVNavigationController.h"
#include "util/KVJson.h"

using platform::foundation::globalQueue;
using platform::foundation::RunLoop;
using namespace platform::ui;

namespace {
constexpr const char* kPageName = "KVNodeListViewController";
// Passed to requestServerListTimes each time discovery starts, on appearing and on refresh.
constexpr unsigned kDiscoveryRequests = 3;
}  // namespace

KVNodeListViewController::KVNodeListViewController(KVScreenEnvironment environment)
    : env_(environment.resolved()), mainThread_(std::this_thread::get_id()) {}

std::shared_ptr<KVNodeListViewController> KVNodeListViewController::self() {
    return std::static_pointer_cast<KVNodeListViewController>(shared_from_this());
}

bool KVNodeListViewController::onMainThread() const {
    // Either the constructing thread or the main run loop's own thread counts as main.
    return std::this_thread::get_id() == mainThread_ || RunLoop::main().isCurrent();
}

KVNavigationController* KVNodeListViewController::navigator() const {
    // Null when the screen is not inside a KVNavigationController, so every caller checks it.
    return dynamic_cast<KVNavigationController*>(navigationController());
}

std::shared_ptr<KVNode> KVNodeListViewController::targetNode() const {
    std::lock_guard lock(targetMutex_);
    return targetNode_;
}

void KVNodeListViewController::setTargetNode(std::shared_ptr<KVNode> node) {
    std::lock_guard lock(targetMutex_);
    targetNode_ = std::move(node);
}

// ---------------------------------------------------------------------------------------------------------
// Screen life

void KVNodeListViewController::loadView() { loadNodeListScene(*this); }

void KVNodeListViewController::viewDidLoad() {
    KVViewController::viewDidLoad();
    // Armed on load, so the first appearance closes any connection.
    closeConnectionWhenViewAppear_ = true;
    view()->setBackgroundColor(KVArtwork::pattern("bg.png", KVArtwork::background()));
    if (auto bar = outlets_.naviBarView.lock())
        bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    if (auto area = outlets_.qrCodeView.lock())
        area->setBackgroundColor(KVArtwork::pattern("qrCodeBg.png", KVArtwork::raised()));
    if (auto label = outlets_.qrCodeLabel.lock()) label->setText(env_.localized("kv_nodelist_qrcode_scan"));
    if (auto logo = outlets_.mainLogoImg.lock()) logo->setUserInteractionEnabled(true);
    std::weak_ptr<KVNodeListViewController> weak = self();
    // The recognizer is made once, captures the screen weakly, and is attached and detached with
    // each appearance.
    tapGestureRecognizer_ = std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        if (auto list = weak.lock()) list->showEasterEgg(recognizer);
    });
    tapGestureRecognizer_->setNumberOfTapsRequired(1);
    tapGestureRecognizer_->setNumberOfTouchesRequired(1);
}

void KVNodeListViewController::viewWillAppear(bool animated) {
    KVViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("nodelist_enter_page");
    // Attached here and removed in viewDidDisappear, so the logo reacts only while the screen is
    // showing.
    if (auto logo = outlets_.mainLogoImg.lock()) logo->addGestureRecognizer(tapGestureRecognizer_);
    std::weak_ptr<KVNodeListViewController> weak = self();
    // The token lives until viewDidDisappear resets it. Every reachability change runs refresh,
    // which empties the list and discovers again.
    reachabilityObserver_ = env_.center->addObserver(
        platform::system::kReachabilityChangedNotification, [weak](const platform::foundation::Notification& n) {
            if (auto list = weak.lock()) list->reachabilityDidChange(n);
        });
    // A one-shot skip: a return from the login leaves the connection open once, then the flag is
    // armed again for the next appearance.
    if (closeConnectionWhenViewAppear_) {
        globalQueue().async([manager = env_.nodeManager] { manager->closeConnection(); });
    } else {
        closeConnectionWhenViewAppear_ = true;
    }
}

void KVNodeListViewController::viewDidAppear(bool animated) {
    KVViewController::viewDidAppear(animated);
    // The delegate is set before the list is emptied and discovery is sent, so the first answers
    // already reach reloadRows.
    env_.nodeManager->setDelegate(self());
    env_.nodeManager->cleanServerList();
    env_.nodeManager->requestServerListTimes(kDiscoveryRequests);
}

void KVNodeListViewController::viewWillDisappear(bool animated) {
    env_.analytics->endLogPageView(kPageName);
    KVViewController::viewWillDisappear(animated);
}

void KVNodeListViewController::viewDidDisappear(bool animated) {
    // Undoes viewWillAppear and viewDidAppear: no more list updates, reachability callbacks or
    // logo taps while hidden.
    env_.nodeManager->setDelegate({});
    reachabilityObserver_.reset();
    if (auto logo = outlets_.mainLogoImg.lock()) logo->removeGestureRecognizer(tapGestureRecognizer_.get());
    KVViewController::viewDidDisappear(animated);
}

// ---------------------------------------------------------------------------------------------------------
// The list

void KVNodeListViewController::nodeListDidUpdate(KVNodeManager& /*manager*/) {
    if (onMainThread()) {
        reloadRows();
        return;
    }
    // exchange returns the old value. If a reload is already queued, this update rides on it,
    // because the queued block reads the list only when it runs.
    if (reloadPending_.exchange(true)) return;
    std::weak_ptr<KVNodeListViewController> weak = self();
    RunLoop::main().async([weak] {
        auto list = weak.lock();
        if (!list) return;
        // The flag is cleared before the list is read, so an update arriving during this reload
        // queues another one.
        list->reloadPending_ = false;
        list->reloadRows();
    });
}

void KVNodeListViewController::reloadRows() {
    // rows_ is replaced even when the table is left alone, so cellForRow and didSelectRow always
    // index the latest snapshot.
    rows_ = env_.nodeManager->nodeList();
    decltype(shown_) shown;
    shown.reserve(rows_.size());
    // needPassword of -1 or 1 both count as locked; only 0 shows no lock.
    for (const auto& node : rows_) shown.emplace_back(node->uid(), node->name(), node->address(), node->needPassword() != 0);
    // The reload is skipped only when every tuple matches and the table already has that many
    // rows. A repeated answer from the same display therefore leaves a tap that is under way
    // undisturbed.
    if (shown == shown_ && outlets_.tableView && outlets_.tableView->numberOfRows(0) == static_cast<long>(rows_.size()))
        return;
    shown_ = std::move(shown);
    if (outlets_.tableView) outlets_.tableView->reloadData();
}

long KVNodeListViewController::numberOfRows(TableView& /*table*/, long /*section*/) {
    return static_cast<long>(rows_.size());
}

double KVNodeListViewController::heightForRow(TableView& /*table*/, const IndexPath& /*indexPath*/) {
    return KVNodeListCell::kRowHeight;
}

std::shared_ptr<TableViewCell> KVNodeListViewController::cellForRow(TableView& table, const IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<KVNodeListCell>(table.dequeueReusableCell(KVNodeListCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<KVNodeListCell>();
    // A row outside the snapshot gets a blank cell: empty texts, with icon and lock hidden.
    const bool listed = indexPath.row >= 0 && static_cast<size_t>(indexPath.row) < rows_.size();
    const auto node = listed ? rows_[static_cast<size_t>(indexPath.row)] : nullptr;
    if (auto label = cell->nameLabel()) label->setText(node ? node->name() : std::string());
    if (auto label = cell->ipLabel()) label->setText(node ? node->address() : std::string());
    // A display that did not say (-1) is taken as one that asks.
    if (auto lock = cell->encryptedImageView()) lock->setHidden(!node || node->needPassword() == 0);
    if (auto icon = cell->icon()) icon->setHidden(!node);
    return cell;
}

void KVNodeListViewController::didSelectRow(TableView& table, const IndexPath& indexPath) {
    table.deselectRow(indexPath, false);
    if (connecting_.load()) return;  // one connect at a time
    // The row the user saw; started only when that display is still listed (the list may have been
    // emptied or reordered since the rows were drawn).
    std::shared_ptr<KVNode> node;
    if (indexPath.row >= 0 && static_cast<size_t>(indexPath.row) < rows_.size())
        node = env_.nodeManager->nodeWithUID(rows_[static_cast<size_t>(indexPath.row)]->uid());
    if (node) {
        connectToNode(std::move(node));
    } else {
        setTargetNode(nullptr);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Connecting

void KVNodeListViewController::connectToNode(std::shared_ptr<KVNode> node) {
    {
        // Checking connecting_ and replacing the target under the same mutex pairs with the
        // re-check in connectToTargetNode. If two callers race, the later target wins, and the
        // earlier call stops on targetNode_ != node.
        std::lock_guard lock(targetMutex_);
        // The connect under way keeps its display: its refusal opens the login for that one.
        if (connecting_.load()) {
            KVLog("a connect is under way: %s is not connected", node ? node->address().c_str() : "(none)");
            return;
        }
        targetNode_ = std::move(node);
    }
    // Called outside the lock, because connectToTargetNode takes the same non-recursive mutex
    // again.
    connectToTargetNode();
}

bool KVNodeListViewController::isBusy() const {
    if (!connecting_.load()) return false;
    KVLog("a connect is under way: the list's actions wait for its result");
    return true;
}

void KVNodeListViewController::connectToTargetNode() {
    auto node = targetNode();
    if (!node) return;
    // A saved password goes only to the address it was saved for: any host can answer discovery with a
    // display's uid. Elsewhere, or saved before addresses were kept, the login screen asks (it offers an
    // old one for the user to confirm once).
    const std::string address = node->address();
    const auto saved = env_.nodeManager->savedPasswordForUID(node->uid());
    // A saved password counts only if its stored address is non-empty and equals the display's
    // current address.
    const bool savedForHere = saved && !saved->address.empty() && saved->address == address;
    std::weak_ptr<KVNodeListViewController> weak = self();
    // The login opens in two cases: a password is saved for a different or empty address, or the
    // display may ask (needPassword not 0) and nothing is saved. Otherwise the connect goes ahead
    // with the saved password or with none. For example, a password saved for address A while the
    // display now answers from B opens the login.
    if ((saved && !savedForHere) || (node->needPassword() != 0 && !saved)) {
        // The segue is queued on the main run loop even from the main thread, so it runs after the
        // current call returns.
        RunLoop::main().async([weak] {
            if (auto list = weak.lock()) list->naviToLoginViewController();
        });
        return;
    }
    const std::optional<std::string> password =
        savedForHere ? std::optional<std::string>(saved->password) : std::nullopt;
    {
        // Taken with the target it is for: no other display becomes the target while it runs.
        std::lock_guard lock(targetMutex_);
        // Re-checked because another connect may have started, or the target changed, since
        // targetNode() was read above.
        if (connecting_.load() || targetNode_ != node) return;
        connecting_ = true;
    }
    auto showSpinner = [weak] {
        if (auto list = weak.lock())
            list->connectingNotice_ = KVNotices::showSpinner(list->view(), list->env_.localized("kv_nodelist_connecting"));
    };
    // On the main thread the spinner covers the screen before the tap that started the connect returns.
    if (onMainThread()) {
        showSpinner();
    } else {
        RunLoop::main().async(showSpinner);
    }
    // The connect runs on a global queue with the node, password and address captured by value.
    // The address is the one the saved password was matched against. The result reaches the screen
    // only if it still exists.
    globalQueue().async([weak, manager = env_.nodeManager, node, password, address] {
        manager->connectToNode(
            node, password,
            [weak, node](int result) {
                if (auto list = weak.lock()) list->connectionDidFinish(node, result);
            },
            address);
    });
}

void KVNodeListViewController::connectionDidFinish(const std::shared_ptr<KVNode>& node, int result) {
    KVLog("connection result %d", result);
    // Any negative result is counted as a timeout; another unknown code sends no event.
    if (result == KVVerifyResultRefused) env_.analytics->event("nodelist_connect_failed");
    else if (result == KVVerifyResultLocked) env_.analytics->event("nodelist_connect_locked");
    else if (result == KVVerifyResultAccepted) env_.analytics->event("nodelist_connect_succeed");
    else if (result < 0) env_.analytics->event("nodelist_connect_timeout");

    std::weak_ptr<KVNodeListViewController> weak = self();
    // The spinner and the result UI need the main thread.
    RunLoop::main().async([weak, node, result] {
        auto list = weak.lock();
        if (!list) return;
        if (auto spinner = list->connectingNotice_.lock()) spinner->hide(true);
        if (result == KVVerifyResultRefused) {
            // A refusal drops the saved password and makes the refusing display the target again,
            // so the login asks for that display.
            list->env_.nodeManager->removePasswordForUID(node->uid());
            list->setTargetNode(node);  // the login is for the display that refused
            list->naviToLoginViewController();
        } else if (result == KVVerifyResultLocked) {
            KVNotices::showDetail(list->view(), list->env_.localized("kv_nodelist_connection_locked"),
                                  KVNodeListLockedNoticeDuration);
        } else if (result == KVVerifyResultAccepted) {
            list->didConnect(node);
        } else if (result < 0) {
            list->showFailure("kv_nodelist_connection_failed");
        } else {
            list->showFailure("kv_nodelist_connection_unknown_error");
        }
        // Only now: until the result has been shown no other display may become the target.
        list->connecting_ = false;
    });
}

void KVNodeListViewController::didConnect(const std::shared_ptr<KVNode>& node) {
    // Closed again before this turn came (the display ended it, another device took it), or its close is
    // being announced: the close brings the list back and says why; the launcher would show a display no
    // longer connected.
    if (!env_.nodeManager->isConnected(node)) {
        KVLog("connected display is gone before the launcher opened");
        return;
    }
    naviToDefaultLaunchMode();
    // The lock state is requested on a global queue after the launcher has been opened, because
    // naviToDefaultLaunchMode waits for it off the main thread.
    globalQueue().async([manager = env_.nodeManager] { manager->requestRemoteNodeState(); });
}

void KVNodeListViewController::showFailure(const std::string& key) {
    KVNotices::showImage(view(), "error.png", env_.localized(key), KVNodeListNoticeDuration);
}

void KVNodeListViewController::naviToLoginViewController() {
    // presentingLogin_ is read right after the segue call, so it holds a login only if
    // prepareForSegue ran during that call.
    performSegue("presentLoginViewController");
    // Coming back from the login must not close the connection it may make; but only a login that is
    // on the screen comes back (none is presented over another modal screen).
    auto login = presentingLogin_.lock();
    // Cleared at once, so a later segue that fails cannot see a stale login.
    presentingLogin_.reset();
    if (login && login->presentingViewController()) {
        // The next viewWillAppear then skips closeConnection once and arms the flag again.
        closeConnectionWhenViewAppear_ = false;
    } else {
        KVLog("the login screen could not be presented");
    }
}

void KVNodeListViewController::prepareForSegue(const Segue& segue, const std::any& sender) {
    KVViewController::prepareForSegue(segue, sender);
    // Other segues pass through with only the base class's preparation.
    if (segue.identifier != "presentLoginViewController") return;
    auto login = std::dynamic_pointer_cast<KVLoginViewController>(segue.destination);
    if (!login) return;
    presentingLogin_ = login;
    auto node = targetNode();
    // The login gets the target as it stands at preparation, and the callback keeps that same
    // node.
    login->setTargetNode(node);
    std::weak_ptr<KVNodeListViewController> weak = self();
    // The launcher of the display the login connected, whatever the list's target has become since.
    login->setCallback([weak, node](int result) {
        auto list = weak.lock();
        if (list && result == KVVerifyResultAccepted) list->didConnect(node);
    });
}

void KVNodeListViewController::naviToDefaultLaunchMode() {
    std::weak_ptr<KVNodeListViewController> weak = self();
    auto open = [weak] {
        auto list = weak.lock();
        if (auto* nav = list ? list->navigator() : nullptr) nav->naviToDefaultLaunchMode();
    };
    if (onMainThread()) {
        open();
    } else {
        // Off the main thread the caller blocks until the navigation has run.
        RunLoop::main().sync(open);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The other ways in

void KVNodeListViewController::naviToSpecifyAddrViewController() {
    // The bar and QR actions do nothing while a connect is pending; isBusy logs why.
    if (isBusy()) return;
    auto screen = env_.storyboard->instantiate("KVSpecifyAddrViewController");
    if (!screen) return;
    if (auto address = std::dynamic_pointer_cast<KVSpecifyAddrScreen>(screen)) {
        std::weak_ptr<KVNodeListViewController> weak = self();
        // A null node is ignored. Otherwise connectToNode runs, and it also does nothing if a
        // connect started in the meantime.
        address->setCallback([weak](std::shared_ptr<KVNode> node) {
            auto list = weak.lock();
            if (!list || !node) return;
            list->connectToNode(std::move(node));
        });
    }
    presentViewController(screen, true);
}

void KVNodeListViewController::qrCodeScan() {
    if (isBusy()) return;
    env_.analytics->event("nodelist_click_qrcode_scan");
    auto screen = env_.storyboard->instantiate("KVQRCodeScanViewController");
    if (!screen) return;
    // Only a screen of the expected type gets this screen as delegate; any other is presented
    // without one.
    if (auto scanner = std::dynamic_pointer_cast<KVQRCodeScanScreen>(screen)) scanner->setDelegate(self());
    presentViewController(screen, true);
}

void KVNodeListViewController::didFinishScanningWithQRCodeString(const std::string& code) {
    std::weak_ptr<KVNodeListViewController> weak = self();
    // The scanner is dismissed on the main thread, and the spinner is shown after the dismissal so
    // it lands on this screen's view.
    RunLoop::main().async([weak, code] {
        auto list = weak.lock();
        if (!list) return;
        list->dismissViewController(true, [weak, code] {
            auto list = weak.lock();
            if (!list) return;
            list->verifyingNotice_ = KVNotices::showSpinner(list->view(), list->env_.localized("kv_nodelist_verifying"));
            // Decoding and verification run on a global queue with a copy of the environment, so
            // they do not touch the screen's members.
            globalQueue().async([weak, code, env = list->env_] {
                const nlohmann::json payload = env.decodeQRCode(code);
                std::vector<std::string> addresses;
                // Only string entries of the address array are kept; others are skipped.
                for (const auto& address : jsonArray(payload, "iparray"))
                    if (address.is_string()) addresses.push_back(address.get<std::string>());
                const std::string suffix = jsonString(payload, "uidsuffix");
                platform::system::vibrate();
                // In both outcomes the spinner is hidden on the main thread. A found display goes
                // to connectToNode from this background thread, which is why connectToTargetNode
                // may queue its spinner.
                env.nodeManager->verifyNodes(addresses, suffix, [weak](std::shared_ptr<KVNode> node) {
                    auto list = weak.lock();
                    if (!list) return;
                    RunLoop::main().async([weak] {
                        if (auto list = weak.lock())
                            if (auto spinner = list->verifyingNotice_.lock()) spinner->hide(true);
                    });
                    if (node) {
                        list->connectToNode(std::move(node));
                        return;
                    }
                    // No display matched the code, so a failure notice is shown instead of a
                    // connect.
                    RunLoop::main().async([weak] {
                        if (auto list = weak.lock()) list->showFailure("kv_nodelist_connection_failed");
                    });
                });
            });
        });
    });
}

void KVNodeListViewController::refreshNodeList() {
    if (isBusy()) return;
    refresh();
}

void KVNodeListViewController::refresh() {
    env_.analytics->event("nodelist_refresh");
    // The manager's list is cleared in both branches. Without Wi-Fi no discovery is sent, and a
    // notice says there is no connection instead.
    env_.nodeManager->cleanServerList();
    if (env_.reachability->isReachableViaWiFi()) {
        env_.nodeManager->requestServerListTimes(kDiscoveryRequests);
        return;
    }
    std::weak_ptr<KVNodeListViewController> weak = self();
    RunLoop::main().async([weak] {
        if (auto list = weak.lock())
            KVNotices::showText(list->view(), list->env_.localized("kv_global_no_connection"), KVNodeListNoticeDuration);
    });
}

void KVNodeListViewController::reachabilityDidChange(const platform::foundation::Notification& /*notification*/) {
    refresh();
}

void KVNodeListViewController::naviToSettingView() {
    if (isBusy()) return;
    env_.analytics->event("nodelist_click_setting");
    if (auto* nav = navigator()) nav->naviToSettingView();
}

std::string KVNodeListViewController::versionText() const {
    const std::string shortVersion = env_.bundle->shortVersionString();
    // A build string with no leading number gives 0; %04ld pads to four digits, so build 42 shows
    // as .0042.
    const long build = std::strtol(env_.bundle->version().c_str(), nullptr, 10);
    char text[256];
    // snprintf cuts the text to 255 characters, so a long version string cannot overflow the
    // buffer.
    std::snprintf(text, sizeof text, "Kavelin ver:%s.%04ld", shortVersion.c_str(), build);
    return text;
}

void KVNodeListViewController::showEasterEgg(GestureRecognizer& recognizer) {
    // Only a finished tap shows the version; other gesture states are ignored.
    if (recognizer.state() != GestureState::Ended) return;
    KVNotices::showText(view(), versionText(), KVNodeListNoticeDuration);
}
