#include "link/KVProtocolHandler.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/KVLog.h"
#include "util/KVJson.h"
#include "util/KVText.h"

namespace {

constexpr uint8_t kEnvelopeBytes = 0;
constexpr uint8_t kEnvelopeJson = 1;

// Far deeper than any message of the protocol. Writing or copying a JSON value recurses once per level,
// so text nested deeper than this, from any peer, would run a queue thread out of stack; it is treated
// like text that does not parse.
constexpr int kMaxJsonDepth = 64;

// How much of a received payload a log line shows: any peer can send 64 KiB per message.
constexpr size_t kLoggedPayloadBytes = 64;

// The first bytes of a payload as "<00112233 44556677>", and "... (n bytes)" when it was cut.
std::string describeBytes(const Bytes& bytes) {
    std::string text = "<";
    char digits[3];
    const size_t shown = std::min(bytes.size(), kLoggedPayloadBytes);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0 && i % 4 == 0) text += ' ';
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    text += '>';
    if (shown < bytes.size()) text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

// The start of a parsed message's JSON text, cut at a character boundary.
std::string describeJson(const nlohmann::json& parsed) {
    return loggedText(parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kLoggedPayloadBytes);
}

}  // namespace

KVProtocolHandler& KVProtocolHandler::sharedInstance() {
    // Made once and never destroyed: the transport queues may call it until the process ends.
    static std::shared_ptr<KVProtocolHandler>* instance = new std::shared_ptr<KVProtocolHandler>(
        std::make_shared<KVProtocolHandler>(KVTransportService::sharedInstance().shared_from_this()));
    return **instance;
}

KVProtocolHandler::KVProtocolHandler(std::shared_ptr<KVTransportService> transport,
                                     platform::foundation::NotificationCenter& center)
    : transport_(std::move(transport)), center_(center) {}

void KVProtocolHandler::service(KVTransportService& /*transport*/, const Bytes& message, const std::string& fromHost) {
    if (message.empty()) {
        unknownActionLog_.log("Unknow action %s", describeBytes(message).c_str());
    } else if (message[0] == kEnvelopeJson) {
        nlohmann::json parsed = parseJsonText(message.data() + 1, message.size() - 1, kMaxJsonDepth);
        jsonActionLog_.log("Got json action:%s", describeJson(parsed).c_str());
        dispatchAction(KVJsonAction(std::move(parsed), fromHost));
    } else if (message[0] == kEnvelopeBytes) {
        // A bytes action needs its category byte; the envelope alone carries nothing to dispatch.
        if (message.size() > 1) dispatchAction(KVBytesAction(Bytes(message.begin() + 1, message.end()), fromHost));
    } else {
        unknownActionLog_.log("Unknow action %s", describeBytes(message).c_str());
    }
    if (!fromHost.empty()) center_.post(KVProtocolHandlerDidReceiveActionNotification, {{"host", fromHost}});
}

void KVProtocolHandler::dispatchAction(const KVAction& action) {
    auto handler = actionHandlerForCategory(action.category());
    if (!handler) return;
    if (auto* bytes = dynamic_cast<const KVBytesAction*>(&action)) {
        handler->processBytesAction(*bytes);
    } else if (auto* json = dynamic_cast<const KVJsonAction*>(&action)) {
        handler->processJsonAction(*json);
    }
}

void KVProtocolHandler::registerActionHandler(unsigned category, std::shared_ptr<KVProtocolActionHandler> handler) {
    std::shared_ptr<KVProtocolActionHandler> replaced;  // released outside the lock
    std::lock_guard lock(handlersMutex_);
    auto& slot = handlerDict_[category];
    replaced = std::exchange(slot, std::move(handler));
}

void KVProtocolHandler::unregisterActionHandlerForCategory(unsigned category) {
    std::shared_ptr<KVProtocolActionHandler> removed;
    std::lock_guard lock(handlersMutex_);
    auto found = handlerDict_.find(category);
    if (found == handlerDict_.end()) return;
    removed = std::move(found->second);
    handlerDict_.erase(found);
}

std::shared_ptr<KVProtocolActionHandler> KVProtocolHandler::actionHandlerForCategory(unsigned category) const {
    std::lock_guard lock(handlersMutex_);
    auto found = handlerDict_.find(category);
    return found == handlerDict_.end() ? nullptr : found->second;
}

bool KVProtocolHandler::sendBytesAction(const Bytes& bytes, const std::string& host, int via, KVError* error) {
    Bytes payload;
    payload.reserve(bytes.size() + 1);
    payload.push_back(kEnvelopeBytes);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return transport_->sendActionData(payload, host, via, error);
}

bool KVProtocolHandler::sendJsonAction(const nlohmann::json& dict, const std::string& host, int via,
                                       KVError* error, KVTCPDelivery delivery, KVTCPSendControl* control) {
    KVError writeError;
    auto text = toJsonText(dict, true, &writeError);
    if (!text) {
        if (error) *error = writeError;
        return false;
    }
    Bytes payload;
    payload.reserve(text->size() + 1);
    payload.push_back(kEnvelopeJson);
    payload.insert(payload.end(), text->begin(), text->end());
    return transport_->sendActionData(payload, host, via, error, delivery, control);
}
