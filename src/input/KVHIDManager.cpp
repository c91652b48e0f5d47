/*
 * Encodes keyboard, pointer and spotlight commands for the connected display and reports the
 * display's spotlight changes to a weakly held delegate. Commands that carry a point become five
 * bytes with a clamped 16-bit x and y. Other single-byte commands become one byte, and keyboard
 * values two bytes. Text, named keys and spotlight switches become category 2 or 8 JSON over TCP.
 * Everything goes through one ordered sender, so it reaches the display in call order; incoming
 * bytes are ignored.
 */
#include "input/KVHIDManager.h"

#include <cmath>
#include <limits>

namespace {

constexpr unsigned kKeyboardCategory = 2;
constexpr unsigned kSpotlightCategory = 8;

// Commands whose high nibble is 9 or A carry a point: 0x91 and 0xA3 do, 0x81 does not.
bool carriesPoint(uint8_t command) {
    const uint8_t nibble = command & 0xF0;
    return nibble == 0x90 || nibble == 0xA0;
}

}  // namespace

KVHIDManager& KVHIDManager::sharedInstance() {
    // Made once and never destroyed: the transport queues may reach it until the process ends.
    static std::shared_ptr<KVHIDManager>* instance =
        new std::shared_ptr<KVHIDManager>(create(KVNodeManager::sharedInstance().shared_from_this()));
    return **instance;
}

std::shared_ptr<KVHIDManager> KVHIDManager::create(std::shared_ptr<KVNodeManager> nodeManager) {
    auto manager = std::make_shared<KVHIDManager>(std::move(nodeManager));
    const auto& handler = manager->nodeManager_->protocolHandler();
    handler->registerActionHandler(kKeyboardCategory, manager);
    handler->registerActionHandler(kSpotlightCategory, manager);
    return manager;
}

KVHIDManager::KVHIDManager(std::shared_ptr<KVNodeManager> nodeManager)
    : nodeManager_(std::move(nodeManager)), sender_(nodeManager_, "HIDManager") {}

void KVHIDManager::sendBytes(Bytes payload) { sender_.sendBytes(std::move(payload)); }

void KVHIDManager::sendJson(nlohmann::json dict) { sender_.sendJson(std::move(dict), KVViaTCP); }

uint16_t KVHIDManager::operandBits(double value) {
    // A plain cast of a value outside the int32 range (or NaN) is undefined; stop at the limits instead.
    int32_t whole = 0;
    if (std::isnan(value)) {
        whole = 0;
    } else if (value >= 2147483647.0) {
        whole = std::numeric_limits<int32_t>::max();
    } else if (value <= -2147483648.0) {
        whole = std::numeric_limits<int32_t>::min();
    } else {
        whole = static_cast<int32_t>(value);  // toward zero
    }
    // Keeps the low 16 bits of the two's-complement value: -1.7 truncates to -1 and gives 0xFFFF,
    // while 70000.9 gives 70000 and wraps to 0x1170.
    return static_cast<uint16_t>(static_cast<uint32_t>(whole) & 0xFFFFu);
}

void KVHIDManager::sendHIDActionWithCommand(int command, Point offset) {
    // Only the command's low byte is used: 0x191 is sent as 0x91.
    const auto byte = static_cast<uint8_t>(command & 0xFF);
    if (!carriesPoint(byte)) {
        // A command without a point goes as that single byte, and the offset is not read.
        sendBytes(Bytes{byte});
        return;
    }
    const uint16_t x = operandBits(offset.x);
    const uint16_t y = operandBits(offset.y);
    sendBytes({byte, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x & 0xFF),
               static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y & 0xFF)});
}

void KVHIDManager::sendKeyboardActionWithCommand(int command, uint8_t value) {
    // Two bytes: the command's low byte, then the value.
    sendBytes({static_cast<uint8_t>(command & 0xFF), value});
}

void KVHIDManager::sendKeyboardActionWithCommand(int command, const std::optional<std::string>& message) {
    // No message, or a command other than text or named key, sends nothing.
    if (!message) return;
    const char* member = nullptr;
    if (command == KVKeyboardCommandText) {
        member = "string";
    } else if (command == KVKeyboardCommandNamedKey) {
        member = "key";
    } else {
        return;
    }
    // Text goes under "string" and a named key under "key", with the command number as cmd.
    sendJson({{"act", kKeyboardCategory}, {"cmd", command}, {member, *message}});
}

void KVHIDManager::sendSetSpotlightMessage(bool on) {
    sendJson({{"act", kSpotlightCategory}, {"cmd", on ? KVSpotlightCommandOn : KVSpotlightCommandOff}});
}

void KVHIDManager::processJsonAction(const KVJsonAction& action) {
    // Session messages count only from the connected display. The category is not examined: 21 and 22
    // mean the spotlight in either category.
    if (!nodeManager_->isConnectedNodeAddress(action.host())) return;
    const unsigned command = action.command();
    if (command != KVSpotlightCommandRemoteOn && command != KVSpotlightCommandRemoteOff) return;
    // True for the remote-on command, false for remote-off.
    if (auto target = delegate()) target->didReceiveSpotlightMessage(command == KVSpotlightCommandRemoteOn);
}

// Bytes actions in either category are received and dropped.
void KVHIDManager::processBytesAction(const KVBytesAction& /*action*/) {}

std::shared_ptr<KVHIDManagerDelegate> KVHIDManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void KVHIDManager::setDelegate(std::weak_ptr<KVHIDManagerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}
