#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "link/KVAction.h"
#include "link/KVProtocolActionHandler.h"
#include "link/KVTransportService.h"
#include "platform/foundation/KVError.h"
#include "platform/foundation/KVLogThrottle.h"
#include "platform/foundation/NotificationCenter.h"

// Posted after every received message whose sender's host is known (also when it was dropped), on the
// queue that received it; userInfo {"host": sender's host}.
inline constexpr const char* KVProtocolHandlerDidReceiveActionNotification = "KVProtocolHandlerDidReceiveAction";

// Between the transport and the engines: reads the one-byte envelope (0 bytes, 1 JSON), hands each action
// to the handler of its category, and puts the envelope in front of what the engines send.
class KVProtocolHandler : public KVTransportServiceDelegate,
                          public std::enable_shared_from_this<KVProtocolHandler> {
public:
    // The process-wide handler, sending through KVTransportService::sharedInstance(). It is not made the
    // transport's delegate here; the app delegate does that at launch.
    static KVProtocolHandler& sharedInstance();

    explicit KVProtocolHandler(std::shared_ptr<KVTransportService> transport,
                               platform::foundation::NotificationCenter& center =
                                   platform::foundation::NotificationCenter::defaultCenter());

    // The transport's callback: envelope, dispatch, then the received-action notification.
    void service(KVTransportService& transport, const Bytes& message, const std::string& fromHost) override;
    // Hands one action to the handler of its category, on the calling thread; none registered: dropped.
    void dispatchAction(const KVAction& action);

    // Stores the handler (held strongly) under the category, replacing an earlier one. Either argument
    // order is accepted.
    void registerActionHandler(unsigned category, std::shared_ptr<KVProtocolActionHandler> handler);
    void registerActionHandler(std::shared_ptr<KVProtocolActionHandler> handler, unsigned category) {
        registerActionHandler(category, std::move(handler));
    }
    void unregisterActionHandlerForCategory(unsigned category);
    std::shared_ptr<KVProtocolActionHandler> actionHandlerForCategory(unsigned category) const;

    // Sends the byte 0 and the bytes. via 0 UDP, 1 TCP (KVVia); YES when handed to the system.
    bool sendBytesAction(const Bytes& bytes, const std::string& host, int via, KVError* error = nullptr);
    // Sends the byte 1 and the dictionary as pretty-printed JSON. A dictionary that cannot be written
    // (invalid UTF-8) is not sent: NO, with the writer's error in `error`.
    bool sendJsonAction(const nlohmann::json& dict, const std::string& host, int via,
                        KVError* error = nullptr, KVTCPDelivery delivery = KVTCPDelivery::handed,
                        KVTCPSendControl* control = nullptr);

    const std::shared_ptr<KVTransportService>& transport() const { return transport_; }
    // Where the received-action notification is posted.
    platform::foundation::NotificationCenter& center() const { return center_; }

private:
    std::shared_ptr<KVTransportService> transport_;
    platform::foundation::NotificationCenter& center_;
    // Every received message can log a line: at most one of each kind per second.
    KVLogThrottle unknownActionLog_;
    KVLogThrottle jsonActionLog_;
    mutable std::mutex handlersMutex_;
    std::map<unsigned, std::shared_ptr<KVProtocolActionHandler>> handlerDict_;
};
