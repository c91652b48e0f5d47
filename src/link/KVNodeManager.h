#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/KVAction.h"
#include "link/KVLinkConfig.h"
#include "link/KVNode.h"
#include "link/KVProtocolActionHandler.h"
#include "link/KVProtocolHandler.h"
#include "platform/foundation/KVError.h"
#include "platform/foundation/KVLogThrottle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

class KVNodeManager;

// A display became the connected one (different, by uid, from the previous). No user info.
inline constexpr const char* KVNodeManagerConnectionDidEstablishNotification = "KVNodeManagerConnectionDidEstablish";
// The connection ended; userInfo {"reason": KVConnectionCloseReason}. Posted before connectedNode() is
// cleared, so observers still find the closing display there.
inline constexpr const char* KVNodeManagerConnectionDidCloseNotification = "KVNodeManagerConnectionDidClose";
// The connected display was locked or unlocked; userInfo {"locked": bool}.
inline constexpr const char* KVNodeManagerRemoteNodeStateDidChangeNotification = "KVNodeManagerRemoteNodeStateDidChange";

enum KVConnectionCloseReason : int {
    KVConnectionCloseReasonByApp = 0,       // closeConnection
    KVConnectionCloseReasonByDisplay = 1,   // cmd 23, "code" other than 1
    KVConnectionCloseReasonTakenOver = 2,   // cmd 23, "code" 1: another device took the display
    KVConnectionCloseReasonHeartbeatLost = 3,
};

// Commands of categories 0 and 1. The phone sends with "act" 1.
enum KVNodeCommand : unsigned {
    KVNodeCommandDiscover = 0,
    KVNodeCommandConnect = 1,
    KVNodeCommandDisconnect = 3,
    KVNodeCommandNodeInfo = 4,
    KVNodeCommandLockState = 5,
    KVNodeCommandOnline = 20,
    KVNodeCommandVerifyResult = 22,
    KVNodeCommandCloseConnection = 23,
    KVNodeCommandNodeInfoAnswer = 24,
    KVNodeCommandLocked = 25,
    KVNodeCommandUnlocked = 26,
    KVNodeCommandLockStateAnswer = 27,
};

// State of the request-and-answer exchange (connect, address query, QR check).
enum KVQueryCondition : int {
    KVQueryConditionIdle = 0,
    KVQueryConditionWaiting = 1,
    KVQueryConditionAnswered = 2,
};

// A saved password and the address of the display it was saved for. The address is empty for a password
// saved before passwords were tied to an address: it is sent only once the user has confirmed it.
struct KVSavedPassword {
    std::string password;
    std::string address;
};

// Told after every change of the display list, on the thread that changed it.
class KVNodeManagerDelegate {
public:
    virtual ~KVNodeManagerDelegate() = default;
    virtual void nodeListDidUpdate(KVNodeManager& manager) = 0;
};

// Told at every heartbeat tick how long ago the connected display was last heard from.
class KVHeartbeatDelegate {
public:
    virtual ~KVHeartbeatDelegate() = default;
    virtual void didGetCurrentHeartbeatTimeInterval(double seconds) = 0;
};

// What the node manager takes from the device and the app. Empty members get the defaults: the
// platform's device name, vendor identifier and idle-timer flag, the bundle's short version, a
// monotonic clock in seconds, Documents/keychain.plist under the app home, the analytics client, the
// protocol handler's notification center and the main run loop.
struct KVNodeManagerEnvironment {
    std::function<std::string()> deviceName;
    std::string uid;
    std::string version;
    std::function<void(bool)> setIdleTimerDisabled;
    std::function<double()> now;
    std::string keychainPath;
    std::function<void(const std::string&)> recordEvent;
    platform::foundation::NotificationCenter* center = nullptr;
    platform::foundation::RunLoop* runLoop = nullptr;
};

// Knows the displays on the network and the one the phone is connected to: discovery, address query,
// connect and verify, QR check, heartbeat and loss, closing, lock state, and the saved passwords.
// Handles categories 0 and 1.
class KVNodeManager : public KVProtocolActionHandler, public std::enable_shared_from_this<KVNodeManager> {
public:
    using Environment = KVNodeManagerEnvironment;

    using VerifyCompletion = std::function<void(int verifyResult)>;
    using NodeCompletion = std::function<void(std::shared_ptr<KVNode> node)>;

    // The process-wide node manager on KVProtocolHandler::sharedInstance(), made once.
    static KVNodeManager& sharedInstance();
    // Loads the saved passwords, registers for categories 1 and 0 and observes the received-action
    // notification.
    static std::shared_ptr<KVNodeManager> create(std::shared_ptr<KVProtocolHandler> protocolHandler,
                                                 KVLinkConfig config = KVLinkConfig::shared(),
                                                 Environment environment = {});
    ~KVNodeManager() override;

    // --- Received actions (transport queues)
    void processJsonAction(const KVJsonAction& action) override;
    void processBytesAction(const KVBytesAction& action) override;

    // --- Display list
    // A snapshot of the list, sorted by name without regard to case.
    std::vector<std::shared_ptr<KVNode>> nodeList() const;
    void cleanServerList();
    std::shared_ptr<KVNode> nodeWithUID(const std::string& uid) const;
    // Merges a record into the list by uid and tells the delegate. One sender address adds at most
    // maxDisplaysPerAddress records; in a full list a new display takes the place of the record heard
    // from least recently (never the connected display's).
    void updateNode(const std::shared_ptr<KVNode>& node);

    // --- Discovery and queries
    // One discovery request to the broadcast address.
    void requestServerList();
    // `times` discovery requests, one per discovery interval, on the global queue; returns at once.
    void requestServerListTimes(unsigned times);
    // One node-info request by UDP; does not wait.
    void requestServerInfo(const std::string& address);
    // A node-info request by TCP; waits up to the node-info time-out for the answer of the display at
    // that address (answers from other hosts are only listed). `node` receives a copy of the answering
    // display's record, or null.
    void requestServerInfo(const std::string& address, std::shared_ptr<KVNode>* node);
    // Sends the connect request and waits up to the connect time-out for the display's verify result;
    // with result 1 the display becomes connectedNode(). The completion (may be empty) gets the node's
    // verify result, on this thread. Blocks.
    // With `onlyAt`, the request (and the password in it) goes out only if the display is still at that
    // address when the request is made; otherwise nothing is sent and the result is -1. A password is
    // meant for the display at the address it was saved or typed for, and any host can answer discovery
    // with a display's uid and so move its record.
    void connectToNode(const std::shared_ptr<KVNode>& node, const std::optional<std::string>& password,
                       const VerifyCompletion& completion, const std::optional<std::string>& onlyAt = std::nullopt);
    // The QR check: node-info requests by UDP to every address, round after round, until a display whose
    // uid ends with `targetSuffix` answers from one of those addresses. The completion gets its record or
    // null. Blocks, except for no address or an empty suffix, which give null at once.
    void verifyNodes(const std::vector<std::string>& addresses, const std::string& targetSuffix,
                     const NodeCompletion& completion);

    // --- The connected display
    std::shared_ptr<KVNode> connectedNode() const;
    // Starts the heartbeat for a new display, stops it for null (see the .cpp for the order of steps).
    void setConnectedNode(std::shared_ptr<KVNode> node);
    // True when `host` is the connected display's address; the sender check of session messages.
    bool isConnectedNodeAddress(const std::string& host) const;
    // True when `node` is the connected display (by uid) and its close has not begun. While the close is
    // announced the display is still connectedNode(); a result that comes meanwhile from another thread
    // must not show it as connected.
    bool isConnected(const std::shared_ptr<KVNode>& node) const;
    // Sends to the connected display (KVVia: 0 UDP, 1 TCP); NO when nothing is connected. `delivery`:
    // when a TCP send returns (KVTCPDelivery).
    bool sendJsonActionToConnectedNode(const nlohmann::json& dict, int via, KVError* error = nullptr,
                                       KVTCPDelivery delivery = KVTCPDelivery::handed);
    bool sendBytesActionToConnectedNode(const Bytes& bytes, int via, KVError* error = nullptr);

    // --- Heartbeat and close
    void doHeartbeat();
    void checkHearbeatOfConnectedNode();
    void protocolHandlerDidReceviceAction(const platform::foundation::Notification& notification);
    // The app ends the connection: goodbye to the display in the background, close with reason 0 now.
    // Nothing when no display is connected or its close is already being announced.
    void closeConnection();
    void receiveCloseConnectionMessage(const KVJsonAction& action);
    // Stops the heartbeat, posts the close notification with the reason, then clears connectedNode()
    // unless another display was connected meanwhile.
    void postConnectionCloseMessage(int reason);

    // --- Lock state
    void requestRemoteNodeState();
    void receiveNodeState(const KVJsonAction& action);

    // --- Saved passwords ("keychain.plist": uid -> password, and beside them the address each was
    // saved for; see KVKeychainFile)
    void loadKeychain();
    void writeKeychain();
    // Saves the password for the display with that uid at that address (replacing an earlier one).
    void savePassword(const std::string& password, const std::string& uid, const std::string& address);
    void removePasswordForUID(const std::string& uid);
    // The saved password, whatever address it was saved for.
    std::optional<std::string> passwordForUID(const std::string& uid) const;
    std::optional<KVSavedPassword> savedPasswordForUID(const std::string& uid) const;

    // --- Delegates and identity
    std::shared_ptr<KVNodeManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<KVNodeManagerDelegate> delegate);
    std::shared_ptr<KVHeartbeatDelegate> heartbeatDelegate() const;
    void setHeartbeatDelegate(std::weak_ptr<KVHeartbeatDelegate> delegate);
    // The phone's identity (vendor identifier) and the app's short version.
    const std::string& uid() const { return env_.uid; }
    const std::string& version() const { return env_.version; }
    const KVLinkConfig& config() const { return config_; }
    std::shared_ptr<KVProtocolHandler> protocolHandler() const { return protocolHandler_.lock(); }

    // Use create().
    KVNodeManager(std::shared_ptr<KVProtocolHandler> protocolHandler, KVLinkConfig config, Environment environment);

private:
    // Which exchange waits on the condition; an answer wakes only the exchange it belongs to.
    enum class Exchange { None, Connect, NodeInfo, QrCheck };

    void receiveOnlineMessage(const KVJsonAction& action);
    void receiveVerifyMessage(const KVJsonAction& action);
    void receiveNodeInfo(const KVJsonAction& action);

    nlohmann::json requestMessage(unsigned command) const;
    bool sendJson(const nlohmann::json& dict, const std::string& host, int via, KVError* error = nullptr,
                  KVTCPDelivery delivery = KVTCPDelivery::handed);
    bool sendBytes(const Bytes& bytes, const std::string& host, int via, KVError* error = nullptr);
    struct ExchangeOutcome {
        bool answered = false;
        std::shared_ptr<KVNode> node;  // the queried record as the answer left it
        bool accepted = false;         // a connect the display accepted: the record is now connecting
    };
    // The connected display with its address and last time, read together.
    struct HeartbeatSnapshot {
        std::shared_ptr<KVNode> node;
        std::string address;
        double lastHeartbeatTime = 0;
    };

    // Puts `node` in place as the queried record and arms the wait for `exchange`. From here until the
    // exchange ends, the record's address does not change.
    void beginExchange(Exchange exchange, std::shared_ptr<KVNode> node);
    // The addresses whose answers the exchange takes; their connections get past the listener's bounds.
    void awaitAnswersFrom(std::vector<std::string> hosts);
    // Waits for the answer until the time-out; true when it came.
    bool waitForAnswer(platform::foundation::Seconds timeout);
    // Whether the answer came, and the queried record; leaves the condition idle. A record whose connect
    // was accepted stays pinned (its address unchanged) among connectingNodes_ until the connect has made
    // it the connected display.
    ExchangeOutcome endExchange();
    // Stops the heartbeat timer if `owner` is still the connected display.
    void stopHeartbeatTimer(const std::shared_ptr<KVNode>& owner);
    // Tells the transport whose messages come first: the connected display's.
    void preferConnectedNodeAddress(const std::shared_ptr<KVNode>& node);
    // An answer naming the connected display from another host (logged once per connection).
    bool isTakeoverOfConnectedNode(const KVNode& node);
    HeartbeatSnapshot heartbeatSnapshot() const;
    // The connected display was heard from, when `host` is its address.
    void stampHeartbeat(const std::string& host);

    // Weak: the protocol handler holds this manager as the handler of categories 0 and 1.
    const std::weak_ptr<KVProtocolHandler> protocolHandler_;
    const KVLinkConfig config_;
    Environment env_;
    platform::foundation::ObserverToken receivedActionObserver_;

    // The display list, kept sorted by the records' name keys.
    struct ListEntry {
        std::string sortKey;  // caseFoldedSortKey of the name
        std::string uid;      // the record's uid and address, kept here so that a look-up locks no record
        std::string address;
        std::shared_ptr<KVNode> node;
        uint64_t heard = 0;  // when its display last answered, in answers counted by heardCount_
    };
    void insertSorted(ListEntry entry);
    // Under nodeListMutex_: merges the record; false when the list is left as it was.
    bool mergeLocked(const std::shared_ptr<KVNode>& node, const std::string& connectedUid);
    // Under nodeListMutex_: whether `address` already has its share of records other than `uid`'s.
    bool addressIsFullLocked(const std::string& address, const std::string& uid) const;
    mutable std::mutex nodeListMutex_;
    std::vector<ListEntry> nodeList_;
    uint64_t heardCount_ = 0;
    KVLogThrottle listFullLog_;
    KVLogThrottle addressFullLog_;
    KVLogThrottle nodeInfoLog_;

    // The request-and-answer exchange: one at a time (exchangeMutex_), its state under queryMutex_.
    std::mutex exchangeMutex_;
    mutable std::mutex queryMutex_;
    std::condition_variable queryChanged_;
    KVQueryCondition condition_ = KVQueryConditionIdle;
    Exchange exchange_ = Exchange::None;
    std::shared_ptr<KVNode> queryingNode_;
    std::vector<std::string> askedHosts_;  // the exchange takes answers from these addresses only
    // Displays whose connect was accepted, until each is the connected display: like the queried record,
    // no answer from another host may move them in between.
    std::vector<std::shared_ptr<KVNode>> connectingNodes_;

    // The connected display and its heartbeat timer.
    mutable std::mutex connectionMutex_;
    std::shared_ptr<KVNode> connectedNode_;
    std::shared_ptr<platform::foundation::Timer> heartbeatTimer_;
    // The connected display while its close is announced: closeConnection leaves it alone meanwhile.
    std::shared_ptr<KVNode> closingNode_;
    bool takeoverLogged_ = false;

    mutable std::mutex delegateMutex_;
    std::weak_ptr<KVNodeManagerDelegate> delegate_;
    std::weak_ptr<KVHeartbeatDelegate> heartbeatDelegate_;

    mutable std::mutex keychainMutex_;
    std::map<std::string, std::string> keychainDict_;       // uid -> password
    std::map<std::string, std::string> keychainAddresses_;  // uid -> the address it was saved for
};
