#include "link/KVNodeManager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "link/KVKeychainFile.h"
#include "platform/foundation/KVLog.h"
#include "platform/system/Device.h"
#include "util/KVJson.h"
#include "util/KVText.h"

using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::foundation::Seconds;
using platform::foundation::Timer;

namespace {

constexpr int kPlatformNumber = 2;             // "platform" of our requests
constexpr size_t kShortNameLimit = 16;         // names this long or longer are shortened for a connect
constexpr size_t kShortNameKeep = 14;
constexpr size_t kMaxNameBytes = 1024;         // a display's name as we keep it; any host can send one
const char* const kKeychainFileName = "keychain.plist";

// The name sent with a connect: 16 characters or more become the first 14 and "...". Characters are
// code points, so a multi-byte character is never cut.
std::string shortenedName(const std::string& name) {
    std::vector<size_t> starts;  // byte offset of every code point
    for (size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    if (starts.size() < kShortNameLimit) return name;
    return name.substr(0, starts[kShortNameKeep]) + "...";
}

bool hasSuffix(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Creation

KVNodeManager& KVNodeManager::sharedInstance() {
    // Made once, thread-safe, and never destroyed: transport queues and timers may reach it until exit.
    static std::shared_ptr<KVNodeManager>* instance = new std::shared_ptr<KVNodeManager>(
        create(KVProtocolHandler::sharedInstance().shared_from_this(), KVLinkConfig::shared(), {}));
    return **instance;
}

std::shared_ptr<KVNodeManager> KVNodeManager::create(std::shared_ptr<KVProtocolHandler> protocolHandler,
                                                     KVLinkConfig config, Environment environment) {
    auto manager = std::make_shared<KVNodeManager>(protocolHandler, std::move(config), std::move(environment));
    manager->loadKeychain();
    protocolHandler->registerActionHandler(1u, manager);
    protocolHandler->registerActionHandler(0u, manager);
    std::weak_ptr<KVNodeManager> weak = manager;
    manager->receivedActionObserver_ = manager->env_.center->addObserver(
        KVProtocolHandlerDidReceiveActionNotification, [weak](const Notification& notification) {
            if (auto self = weak.lock()) self->protocolHandlerDidReceviceAction(notification);
        });
    return manager;
}

KVNodeManager::KVNodeManager(std::shared_ptr<KVProtocolHandler> protocolHandler, KVLinkConfig config,
                             Environment environment)
    : protocolHandler_(protocolHandler), config_(std::move(config)), env_(std::move(environment)) {
    if (!env_.deviceName) env_.deviceName = [] { return platform::system::deviceName(); };
    if (env_.uid.empty()) env_.uid = platform::system::vendorIdentifier();
    if (env_.version.empty()) env_.version = platform::foundation::Bundle::main().shortVersionString();
    if (!env_.setIdleTimerDisabled) env_.setIdleTimerDisabled = [](bool disabled) {
        platform::system::setIdleTimerDisabled(disabled);
    };
    if (!env_.now) env_.now = monotonicSeconds;
    if (env_.keychainPath.empty()) env_.keychainPath = platform::foundation::documentsPath() / kKeychainFileName;
    if (!env_.recordEvent) env_.recordEvent = [](const std::string& event) {
        platform::analytics::UsageAnalytics::shared().event(event);
    };
    if (!env_.center) env_.center = &protocolHandler->center();
    if (!env_.runLoop) env_.runLoop = &platform::foundation::RunLoop::main();
}

KVNodeManager::~KVNodeManager() {
    receivedActionObserver_.reset();
    if (heartbeatTimer_) heartbeatTimer_->invalidate();
}

// ---------------------------------------------------------------------------------------------------------
// Received actions

void KVNodeManager::processJsonAction(const KVJsonAction& action) {
    switch (action.command()) {
        case KVNodeCommandOnline:
            receiveOnlineMessage(action);
            break;
        case KVNodeCommandVerifyResult:
            receiveVerifyMessage(action);
            break;
        case KVNodeCommandCloseConnection:
            receiveCloseConnectionMessage(action);
            break;
        case KVNodeCommandNodeInfoAnswer:
            receiveNodeInfo(action);
            break;
        case KVNodeCommandLocked:
        case KVNodeCommandUnlocked:
        case KVNodeCommandLockStateAnswer:
            receiveNodeState(action);
            break;
        default:
            break;
    }
}

// The display's heartbeat: a bytes action of category 0 whose byte is 0.
void KVNodeManager::processBytesAction(const KVBytesAction& action) {
    if (action.category() != 0 || action.data().empty() || action.data()[0] != 0) return;
    stampHeartbeat(action.host());
}

void KVNodeManager::receiveOnlineMessage(const KVJsonAction& action) {
    const auto& dict = action.jsonDict();
    auto node = std::make_shared<KVNode>(utf8Prefix(jsonString(dict, "name"), kMaxNameBytes), jsonString(dict, "uid"),
                                         action.host());
    node->setVer(jsonString(dict, "ver"));
    node->setNeedPassword(static_cast<int>(jsonOptInt(dict, "need_password").value_or(-1)));
    node->setVerifyResult(KVVerifyResultWaiting);
    updateNode(node);
}

void KVNodeManager::receiveVerifyMessage(const KVJsonAction& action) {
    const auto& dict = action.jsonDict();
    const int result = static_cast<int>(jsonInt(dict, "result"));
    const std::string uid = jsonString(dict, "uid");
    std::lock_guard lock(queryMutex_);
    // Only the display being connected may answer, and only while its connect waits; a late answer
    // changes nothing.
    if (exchange_ != Exchange::Connect || condition_ != KVQueryConditionWaiting || !queryingNode_) return;
    if (queryingNode_->uid() != uid || queryingNode_->address() != action.host()) return;
    queryingNode_->setVerifyResult(result);
    condition_ = KVQueryConditionAnswered;
    queryChanged_.notify_all();
}

void KVNodeManager::receiveNodeInfo(const KVJsonAction& action) {
    const auto& dict = action.jsonDict();
    auto node = std::make_shared<KVNode>(utf8Prefix(jsonString(dict, "name"), kMaxNameBytes), jsonString(dict, "uid"),
                                         action.host());
    node->setVer(jsonString(dict, "ver"));
    node->setVerifyResult(KVVerifyResultWaiting);
    nodeInfoLog_.log("got host %s from %s", utf8Prefix(node->name(), 64).c_str(), node->address().c_str());
    updateNode(node);

    std::lock_guard lock(queryMutex_);
    // Only an address query or a QR check takes the answer, and only from an address it asked; with no
    // exchange waiting, or from any other host, it is just listed.
    if (condition_ != KVQueryConditionWaiting) return;
    if (exchange_ != Exchange::NodeInfo && exchange_ != Exchange::QrCheck) return;
    if (std::find(askedHosts_.begin(), askedHosts_.end(), action.host()) == askedHosts_.end()) return;
    if (queryingNode_) {
        // The QR check's placeholder holds the uid suffix; an empty suffix matches no display.
        const std::string suffix = queryingNode_->uid();
        if (suffix.empty() || !hasSuffix(node->uid(), suffix)) return;
    }
    queryingNode_ = node;
    condition_ = KVQueryConditionAnswered;
    queryChanged_.notify_all();
}

// ---------------------------------------------------------------------------------------------------------
// Display list

std::vector<std::shared_ptr<KVNode>> KVNodeManager::nodeList() const {
    std::lock_guard lock(nodeListMutex_);
    std::vector<std::shared_ptr<KVNode>> nodes;
    nodes.reserve(nodeList_.size());
    for (const auto& entry : nodeList_) nodes.push_back(entry.node);
    return nodes;
}

void KVNodeManager::cleanServerList() {
    {
        std::lock_guard lock(nodeListMutex_);
        nodeList_.clear();
    }
    if (auto target = delegate()) target->nodeListDidUpdate(*this);
}

std::shared_ptr<KVNode> KVNodeManager::nodeWithUID(const std::string& uid) const {
    std::lock_guard lock(nodeListMutex_);
    auto found = std::find_if(nodeList_.begin(), nodeList_.end(), [&](const auto& entry) { return entry.uid == uid; });
    return found == nodeList_.end() ? nullptr : found->node;
}

void KVNodeManager::insertSorted(ListEntry entry) {
    // After the records of equal key, so that they keep the order they came in.
    auto place = std::upper_bound(nodeList_.begin(), nodeList_.end(), entry.sortKey,
                                  [](const std::string& key, const ListEntry& other) { return key < other.sortKey; });
    nodeList_.insert(place, std::move(entry));
}

bool KVNodeManager::isTakeoverOfConnectedNode(const KVNode& node) {
    std::lock_guard lock(connectionMutex_);
    if (!connectedNode_ || connectedNode_->uid() != node.uid() || connectedNode_->address() == node.address()) {
        return false;
    }
    if (!takeoverLogged_) {
        takeoverLogged_ = true;
        KVLog("ignoring %s claiming to be the connected display %s at %s", node.address().c_str(),
              utf8Prefix(node.uid(), 64).c_str(), connectedNode_->address().c_str());
    }
    return true;
}

void KVNodeManager::updateNode(const std::shared_ptr<KVNode>& node) {
    if (!node) return;
    const std::string uid = node->uid();
    {
        // Held throughout the merge: a record that an exchange waits on, or whose connect was just
        // accepted, keeps its address until the exchange ends or it is the connected display, and
        // neither can begin or end half-way through a merge.
        std::lock_guard query(queryMutex_);
        if (queryingNode_ && queryingNode_->uid() == uid) return;
        for (const auto& connecting : connectingNodes_)
            if (connecting->uid() == uid) return;
        // The connected display changes its address only through a connect: an answer from another host
        // naming it would redirect every message meant for the display to that host.
        if (isTakeoverOfConnectedNode(*node)) return;
        const auto connected = connectedNode();
        std::lock_guard list(nodeListMutex_);
        if (!mergeLocked(node, connected ? connected->uid() : std::string())) return;
    }
    if (auto target = delegate()) target->nodeListDidUpdate(*this);
}

bool KVNodeManager::addressIsFullLocked(const std::string& address, const std::string& uid) const {
    if (address.empty()) return false;
    const auto others = std::count_if(nodeList_.begin(), nodeList_.end(), [&](const auto& entry) {
        return entry.address == address && entry.uid != uid;
    });
    return static_cast<size_t>(others) >= config_.maxDisplaysPerAddress;
}

bool KVNodeManager::mergeLocked(const std::shared_ptr<KVNode>& node, const std::string& connectedUid) {
    const std::string uid = node->uid();
    const std::string address = node->address();
    // A real display has one uid per address: past a few, the uids from one address are made up, and
    // would fill the list so that real displays could not get in.
    const auto refuseFromFullAddress = [&] {
        if (!addressIsFullLocked(address, uid)) return false;
        addressFullLog_.log("display list already holds %zu displays from %s, ignoring %s", config_.maxDisplaysPerAddress,
                            address.c_str(), utf8Prefix(uid, 64).c_str());
        return true;
    };
    auto found =
        std::find_if(nodeList_.begin(), nodeList_.end(), [&](const auto& entry) { return entry.uid == uid; });
    if (found != nodeList_.end()) {
        if (found->address != address && refuseFromFullAddress()) return false;
        found->node->setName(node->name());
        found->node->setVer(node->ver());
        found->node->setAddress(address);
        found->address = address;
        found->heard = ++heardCount_;
        std::string key = caseFoldedSortKey(node->name());
        if (key != found->sortKey) {
            ListEntry moved = std::move(*found);
            moved.sortKey = std::move(key);
            nodeList_.erase(found);
            insertSorted(std::move(moved));
        }
        return true;
    }
    if (refuseFromFullAddress()) return false;
    if (nodeList_.size() >= config_.maxDisplays) {
        // Full: the display heard from least recently makes room, so that a display answering now is
        // listed however the list was filled. The connected display's record stays.
        auto oldest = nodeList_.end();
        for (auto it = nodeList_.begin(); it != nodeList_.end(); ++it) {
            if (it->uid == connectedUid) continue;
            if (oldest == nodeList_.end() || it->heard < oldest->heard) oldest = it;
        }
        if (oldest == nodeList_.end()) {
            listFullLog_.log("display list is full (%zu displays), ignoring %s from %s", nodeList_.size(),
                             utf8Prefix(uid, 64).c_str(), address.c_str());
            return false;
        }
        listFullLog_.log("display list is full (%zu displays), %s from %s takes the place of %s", nodeList_.size(),
                         utf8Prefix(uid, 64).c_str(), address.c_str(), utf8Prefix(oldest->uid, 64).c_str());
        nodeList_.erase(oldest);
    }
    insertSorted({caseFoldedSortKey(node->name()), uid, address, node, ++heardCount_});
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Requests

nlohmann::json KVNodeManager::requestMessage(unsigned command) const {
    return {{"act", 1},
            {"cmd", command},
            {"uid", env_.uid},
            {"name", env_.deviceName()},
            {"platform", kPlatformNumber},
            {"ver", env_.version}};
}

bool KVNodeManager::sendJson(const nlohmann::json& dict, const std::string& host, int via, KVError* error,
                             KVTCPDelivery delivery) {
    auto handler = protocolHandler();
    return handler && handler->sendJsonAction(dict, host, via, error, delivery);
}

bool KVNodeManager::sendBytes(const Bytes& bytes, const std::string& host, int via, KVError* error) {
    auto handler = protocolHandler();
    return handler && handler->sendBytesAction(bytes, host, via, error);
}

void KVNodeManager::requestServerList() {
    sendJson(requestMessage(KVNodeCommandDiscover), config_.broadcastAddress, KVViaUDP);
}

void KVNodeManager::requestServerListTimes(unsigned times) {
    std::weak_ptr<KVNodeManager> weak = weak_from_this();
    const Seconds interval = config_.discoveryInterval;
    platform::foundation::globalQueue().async([weak, times, interval] {
        for (unsigned i = 0; i < times; ++i) {
            if (auto self = weak.lock()) self->requestServerList();
            else return;
            // The requests are paced; this thread only sends and waits.
            std::this_thread::sleep_for(interval);
        }
    });
}

void KVNodeManager::requestServerInfo(const std::string& address) {
    sendJson(requestMessage(KVNodeCommandNodeInfo), address, KVViaUDP);
}

void KVNodeManager::beginExchange(Exchange exchange, std::shared_ptr<KVNode> node) {
    // The queried record is in place before the wait is armed, so no answer can slip in between.
    std::lock_guard lock(queryMutex_);
    queryingNode_ = std::move(node);
    askedHosts_.clear();
    exchange_ = exchange;
    condition_ = KVQueryConditionWaiting;
}

void KVNodeManager::awaitAnswersFrom(std::vector<std::string> hosts) {
    {
        std::lock_guard lock(queryMutex_);
        askedHosts_ = hosts;
    }
    if (auto handler = protocolHandler()) handler->transport()->setAwaitedHosts(std::move(hosts));
}

bool KVNodeManager::waitForAnswer(Seconds timeout) {
    std::unique_lock lock(queryMutex_);
    queryChanged_.wait_for(lock, timeout, [this] { return condition_ == KVQueryConditionAnswered; });
    return condition_ == KVQueryConditionAnswered;
}

KVNodeManager::ExchangeOutcome KVNodeManager::endExchange() {
    ExchangeOutcome outcome;
    {
        // Judged and cleared in one step: an answer either counted or arrives to find no exchange. A
        // display whose connect was accepted goes from queried to connecting in the same step, with no
        // moment in between in which an answer from another host could move it.
        std::lock_guard lock(queryMutex_);
        outcome = {condition_ == KVQueryConditionAnswered, std::move(queryingNode_)};
        if (exchange_ == Exchange::Connect && outcome.node && outcome.node->verifyResult() == KVVerifyResultAccepted) {
            outcome.accepted = true;
            connectingNodes_.push_back(outcome.node);
        }
        queryingNode_.reset();
        askedHosts_.clear();
        exchange_ = Exchange::None;
        condition_ = KVQueryConditionIdle;
    }
    if (auto handler = protocolHandler()) handler->transport()->setAwaitedHosts({});
    return outcome;
}

void KVNodeManager::requestServerInfo(const std::string& address, std::shared_ptr<KVNode>* node) {
    ExchangeOutcome outcome;
    {
        std::lock_guard exchange(exchangeMutex_);
        // No record is queried: the answer of whichever display is at that address is taken.
        beginExchange(Exchange::NodeInfo, nullptr);
        awaitAnswersFrom({address});
        sendJson(requestMessage(KVNodeCommandNodeInfo), address, KVViaTCP);
        waitForAnswer(config_.nodeInfoTimeout);
        outcome = endExchange();
    }
    if (node) *node = (outcome.answered && outcome.node) ? outcome.node->copy() : nullptr;
}

void KVNodeManager::connectToNode(const std::shared_ptr<KVNode>& node, const std::optional<std::string>& password,
                                  const VerifyCompletion& completion, const std::optional<std::string>& onlyAt) {
    if (!node) {
        KVLog("connection request without a display");
        if (completion) completion(KVVerifyResultTimeout);
        return;
    }
    const std::string deviceName = env_.deviceName();
    KVLog("device name:%s", deviceName.c_str());
    const nlohmann::json message = {{"act", 1},
                                    {"cmd", KVNodeCommandConnect},
                                    {"name", shortenedName(deviceName)},
                                    {"uid", env_.uid},
                                    {"password", password.value_or("")}};
    bool accepted = false;
    {
        std::lock_guard exchange(exchangeMutex_);
        node->setVerifyResult(KVVerifyResultWaiting);
        beginExchange(Exchange::Connect, node);
        // Read once the record is queried: from here on no other host's answer can move it.
        const std::string address = node->address();
        if (onlyAt && address != *onlyAt) {
            KVLog("display %s is now at %s, not %s: connection request not sent", utf8Prefix(node->uid(), 64).c_str(),
                  address.c_str(), onlyAt->c_str());
            endExchange();
            node->setVerifyResult(KVVerifyResultTimeout);
        } else {
            awaitAnswersFrom({address});
            KVLog("send connection request to %s:%s", node->uid().c_str(), address.c_str());
            sendJson(message, address, KVViaTCP);
            waitForAnswer(config_.connectTimeout);
            // The verify result is written only during the exchange: final once it has ended.
            accepted = endExchange().accepted;
            if (node->verifyResult() == KVVerifyResultWaiting) {
                node->setVerifyResult(KVVerifyResultTimeout);
                KVLog("connection timeout %s:%s", node->uid().c_str(), address.c_str());
            }
        }
    }
    // Outside the exchange, so that observers and the completion may start one of their own. Until it is
    // the connected display, the record stays pinned by endExchange.
    if (accepted) {
        setConnectedNode(node);
        std::lock_guard lock(queryMutex_);
        auto pinned = std::find(connectingNodes_.begin(), connectingNodes_.end(), node);
        if (pinned != connectingNodes_.end()) connectingNodes_.erase(pinned);
    }
    if (completion) completion(node->verifyResult());
}

void KVNodeManager::verifyNodes(const std::vector<std::string>& addresses, const std::string& targetSuffix,
                                const NodeCompletion& completion) {
    // A code that names no address or no uid suffix cannot find its display: null at once, rather than
    // after every round has waited in vain.
    if (addresses.empty() || targetSuffix.empty()) {
        KVLog("qr check: the code names no %s", addresses.empty() ? "address" : "display");
        if (completion) completion(nullptr);
        return;
    }
    ExchangeOutcome outcome;
    {
        std::lock_guard exchange(exchangeMutex_);
        auto placeholder = std::make_shared<KVNode>();
        placeholder->setUid(targetSuffix);
        beginExchange(Exchange::QrCheck, std::move(placeholder));
        awaitAnswersFrom(addresses);
        for (unsigned round = 0; round < config_.qrCheckRounds; ++round) {
            for (const auto& address : addresses) requestServerInfo(address);
            if (waitForAnswer(config_.qrCheckRoundTimeout)) break;
        }
        outcome = endExchange();
    }
    if (completion) completion(outcome.answered ? outcome.node : nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// The connected display

std::shared_ptr<KVNode> KVNodeManager::connectedNode() const {
    std::lock_guard lock(connectionMutex_);
    return connectedNode_;
}

bool KVNodeManager::isConnectedNodeAddress(const std::string& host) const {
    if (host.empty()) return false;
    auto node = connectedNode();
    return node && node->address() == host;
}

bool KVNodeManager::isConnected(const std::shared_ptr<KVNode>& node) const {
    std::lock_guard lock(connectionMutex_);
    return connectedNode_ && connectedNode_ != closingNode_ && KVNode::isEqual(connectedNode_, node);
}

bool KVNodeManager::sendJsonActionToConnectedNode(const nlohmann::json& dict, int via, KVError* error,
                                                  KVTCPDelivery delivery) {
    auto node = connectedNode();
    return sendJson(dict, node ? node->address() : std::string(), via, error, delivery);
}

bool KVNodeManager::sendBytesActionToConnectedNode(const Bytes& bytes, int via, KVError* error) {
    auto node = connectedNode();
    return sendBytes(bytes, node ? node->address() : std::string(), via, error);
}

void KVNodeManager::setConnectedNode(std::shared_ptr<KVNode> node) {
    // Another display replaces the connected one: close that first, so its listeners (the transfer list)
    // hear of it before the new one is announced.
    if (auto current = connectedNode(); node && current && !KVNode::isEqual(current, node)) closeConnection();

    bool equal = false;
    std::shared_ptr<Timer> previousTimer;
    {
        std::lock_guard lock(connectionMutex_);
        equal = KVNode::isEqual(connectedNode_, node);
        connectedNode_ = node;
        closingNode_.reset();
        takeoverLogged_ = false;
        if (!equal) previousTimer = std::move(heartbeatTimer_);
    }
    if (previousTimer) previousTimer->invalidate();
    preferConnectedNodeAddress(node);

    if (equal) {
        // The same display again, maybe as a fresh record: it was just heard from, so the running
        // heartbeat must not find it silent.
        node->setLastHeartbeatTime(env_.now());
        return;
    }
    if (!node) {
        env_.setIdleTimerDisabled(false);
        return;
    }

    env_.center->post(KVNodeManagerConnectionDidEstablishNotification);
    env_.setIdleTimerDisabled(true);
    node->setLastHeartbeatTime(env_.now());

    std::weak_ptr<KVNodeManager> weak = weak_from_this();
    auto timer = Timer::schedule(
        config_.heartbeatPeriod, true,
        [weak](Timer&) {
            if (auto self = weak.lock()) self->doHeartbeat();
        },
        *env_.runLoop);
    {
        std::lock_guard lock(connectionMutex_);
        if (connectedNode_ != node) {
            // Closed or replaced while the timer was being made.
            timer->invalidate();
            return;
        }
        heartbeatTimer_ = timer;
    }
    // The first heartbeat and check run at once, on this thread.
    timer->fire();
}

void KVNodeManager::stopHeartbeatTimer(const std::shared_ptr<KVNode>& owner) {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(connectionMutex_);
        if (connectedNode_ != owner) return;
        timer = std::move(heartbeatTimer_);
    }
    if (timer) timer->invalidate();
}

void KVNodeManager::preferConnectedNodeAddress(const std::shared_ptr<KVNode>& node) {
    if (auto handler = protocolHandler()) handler->transport()->setPriorityHost(node ? node->address() : std::string());
}

KVNodeManager::HeartbeatSnapshot KVNodeManager::heartbeatSnapshot() const {
    std::lock_guard lock(connectionMutex_);
    if (!connectedNode_) return {};
    return {connectedNode_, connectedNode_->address(), connectedNode_->lastHeartbeatTime()};
}

void KVNodeManager::stampHeartbeat(const std::string& host) {
    if (host.empty()) return;
    std::lock_guard lock(connectionMutex_);
    if (connectedNode_ && connectedNode_->address() == host) connectedNode_->setLastHeartbeatTime(env_.now());
}

// ---------------------------------------------------------------------------------------------------------
// Heartbeat and close

void KVNodeManager::doHeartbeat() {
    auto snapshot = heartbeatSnapshot();
    if (!snapshot.node) return;
    sendBytes(Bytes{0}, snapshot.address, KVViaUDP);
    checkHearbeatOfConnectedNode();
}

void KVNodeManager::checkHearbeatOfConnectedNode() {
    auto snapshot = heartbeatSnapshot();
    if (!snapshot.node) return;
    const double interval = env_.now() - snapshot.lastHeartbeatTime;
    if (auto target = heartbeatDelegate()) target->didGetCurrentHeartbeatTimeInterval(interval);
    KVLog("check heart beat timeinterval:%f", interval);
    if (interval > config_.heartbeatLossTime.count()) {
        // Only the display that was found silent is closed, not one connected meanwhile.
        if (connectedNode() != snapshot.node) return;
        postConnectionCloseMessage(KVConnectionCloseReasonHeartbeatLost);
        KVLog("post connection close lost notification");
        env_.recordEvent("heartbeat_timeout");
    }
}

void KVNodeManager::protocolHandlerDidReceviceAction(const Notification& notification) {
    if (!notification.userInfo.is_object()) return;
    stampHeartbeat(jsonString(notification.userInfo, "host"));
}

void KVNodeManager::closeConnection() {
    std::shared_ptr<KVNode> node;
    {
        std::lock_guard lock(connectionMutex_);
        // A display whose close is being announced is still the connected one until the observers have
        // run, and they may close it again from another thread (the way back to the display list does,
        // from the main queue): that close is the same one, with no second goodbye or notification.
        if (!connectedNode_ || connectedNode_ == closingNode_) return;
        node = connectedNode_;
        closingNode_ = node;
    }
    const std::string address = node->address();
    const nlohmann::json message = {{"act", 1}, {"cmd", KVNodeCommandDisconnect}, {"uid", env_.uid}};
    // The goodbye goes in the background; the local close never waits for the display.
    platform::foundation::globalQueue().async([handler = protocolHandler_, message, address] {
        if (auto target = handler.lock()) target->sendJsonAction(message, address, KVViaTCP);
    });
    postConnectionCloseMessage(KVConnectionCloseReasonByApp);
}

void KVNodeManager::receiveCloseConnectionMessage(const KVJsonAction& action) {
    auto node = connectedNode();
    if (!node || node->address() != action.host()) return;
    const auto& dict = action.jsonDict();
    if (jsonString(dict, "uid") != node->uid()) return;
    postConnectionCloseMessage(jsonInt(dict, "code") == 1 ? KVConnectionCloseReasonTakenOver
                                                          : KVConnectionCloseReasonByDisplay);
}

void KVNodeManager::postConnectionCloseMessage(int reason) {
    std::shared_ptr<KVNode> closing;
    {
        std::lock_guard lock(connectionMutex_);
        closing = connectedNode_;
        closingNode_ = closing;
    }
    stopHeartbeatTimer(closing);
    env_.center->post(KVNodeManagerConnectionDidCloseNotification, {{"reason", reason}});
    // Cleared only if still the display being closed: an observer, or a connect on another thread, may
    // have made another display the connected one meanwhile, and that connection stays.
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(connectionMutex_);
        if (connectedNode_ != closing) return;
        connectedNode_.reset();
        closingNode_.reset();
        timer = std::move(heartbeatTimer_);
    }
    if (timer) timer->invalidate();
    preferConnectedNodeAddress(nullptr);
    env_.setIdleTimerDisabled(false);
}

// ---------------------------------------------------------------------------------------------------------
// Lock state

void KVNodeManager::requestRemoteNodeState() {
    auto node = connectedNode();
    // With nothing connected the transport refuses the empty host ("warning: host is nil").
    sendJson({{"act", 1}, {"cmd", KVNodeCommandLockState}}, node ? node->address() : std::string(), KVViaTCP);
}

void KVNodeManager::receiveNodeState(const KVJsonAction& action) {
    if (!isConnectedNodeAddress(action.host())) return;
    bool locked = false;
    switch (action.command()) {
        case KVNodeCommandLocked:
            locked = true;
            break;
        case KVNodeCommandLockStateAnswer:
            locked = jsonInt(action.jsonDict(), "value") == 1;
            break;
        default:
            locked = false;
            break;
    }
    env_.center->post(KVNodeManagerRemoteNodeStateDidChangeNotification, {{"locked", locked}});
}

// ---------------------------------------------------------------------------------------------------------
// Saved passwords

void KVNodeManager::loadKeychain() {
    // A missing or unreadable file starts an empty dictionary (an unreadable one is kept aside).
    auto contents = KVKeychainFile::load(env_.keychainPath);
    std::lock_guard lock(keychainMutex_);
    keychainDict_ = std::move(contents.passwords);
    keychainAddresses_ = std::move(contents.addresses);
}

void KVNodeManager::writeKeychain() {
    std::lock_guard lock(keychainMutex_);
    KVError error;
    if (!KVKeychainFile::write(env_.keychainPath, {keychainDict_, keychainAddresses_}, &error)) {
        KVLog("could not write %s: %s", kKeychainFileName, error.description.c_str());
    }
}

void KVNodeManager::savePassword(const std::string& password, const std::string& uid, const std::string& address) {
    if (uid == KVKeychainFile::kAddressesKey) {
        // The file keeps the addresses under that key; a display calling itself so gets nothing saved.
        KVLog("a password for a display with the uid %s is not saved", uid.c_str());
        return;
    }
    {
        std::lock_guard lock(keychainMutex_);
        keychainDict_[uid] = password;
        keychainAddresses_[uid] = address;
    }
    writeKeychain();
}

void KVNodeManager::removePasswordForUID(const std::string& uid) {
    {
        std::lock_guard lock(keychainMutex_);
        keychainDict_.erase(uid);
        keychainAddresses_.erase(uid);
    }
    writeKeychain();
}

std::optional<std::string> KVNodeManager::passwordForUID(const std::string& uid) const {
    std::lock_guard lock(keychainMutex_);
    auto found = keychainDict_.find(uid);
    if (found == keychainDict_.end()) return std::nullopt;
    return found->second;
}

std::optional<KVSavedPassword> KVNodeManager::savedPasswordForUID(const std::string& uid) const {
    std::lock_guard lock(keychainMutex_);
    auto found = keychainDict_.find(uid);
    if (found == keychainDict_.end()) return std::nullopt;
    auto address = keychainAddresses_.find(uid);
    return KVSavedPassword{found->second, address == keychainAddresses_.end() ? std::string() : address->second};
}

// ---------------------------------------------------------------------------------------------------------
// Delegates

std::shared_ptr<KVNodeManagerDelegate> KVNodeManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void KVNodeManager::setDelegate(std::weak_ptr<KVNodeManagerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<KVHeartbeatDelegate> KVNodeManager::heartbeatDelegate() const {
    std::lock_guard lock(delegateMutex_);
    return heartbeatDelegate_.lock();
}

void KVNodeManager::setHeartbeatDelegate(std::weak_ptr<KVHeartbeatDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    heartbeatDelegate_ = std::move(delegate);
}
