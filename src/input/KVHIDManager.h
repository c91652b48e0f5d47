#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/KVAction.h"
#include "link/KVNodeManager.h"
#include "link/KVOrderedSender.h"
#include "link/KVProtocolActionHandler.h"
#include "platform/graphics/Geometry.h"

// Remote pointer, touch and key commands: the first byte of a bytes action. Pointer and touch commands
// (high nibble 0x9 or 0xA) carry x and y; key commands carry one key value.
enum KVHIDCommand : int {
    KVHIDCommandLeftButtonDown = 0x91,
    KVHIDCommandMouseMove = 0x92,
    KVHIDCommandLeftButtonUp = 0x93,
    KVHIDCommandLeftClick = 0x94,
    KVHIDCommandRightButtonDown = 0x95,
    KVHIDCommandRightButtonUp = 0x96,
    KVHIDCommandScroll = 0x98,
    KVHIDCommandRightClick = 0x99,
    KVHIDCommandTouchDown = 0xA1,
    KVHIDCommandTouchMove = 0xA2,
    KVHIDCommandTouchUp = 0xA3,
    KVHIDCommandLongPressFirst = 0xA5,
    KVHIDCommandLongPressSecond = 0xA6,
    KVHIDCommandKeyDown = 0xB1,
    KVHIDCommandKeyUp = 0xB2,
};

// Category 2: typed text and named keys.
enum KVKeyboardCommand : int {
    KVKeyboardCommandText = 1,      // "string": the typed text
    KVKeyboardCommandNamedKey = 2,  // "key": a key name
};

// Category 8: the spotlight. 1 and 2 are sent, 21 and 22 come from the display.
enum KVSpotlightCommand : int {
    KVSpotlightCommandOn = 1,
    KVSpotlightCommandOff = 2,
    KVSpotlightCommandRemoteOn = 21,
    KVSpotlightCommandRemoteOff = 22,
};

// The Windows virtual-key codes the app sends with 0xB1 and 0xB2.
enum KVVirtualKey : uint8_t {
    KVVirtualKeyBackspace = 8,
    KVVirtualKeyReturn = 13,
    KVVirtualKeyAlt = 18,
    KVVirtualKeyLeftWindows = 91,
    KVVirtualKeyD = 68,
    KVVirtualKeyF4 = 115,
};

// The one key name the app sends with KVKeyboardCommandNamedKey.
inline constexpr const char* KVKeyNameSwitchWindow = "switch_window";

// Told what the display reports about the spotlight, on the transport queue that received it.
class KVHIDManagerDelegate {
public:
    virtual ~KVHIDManagerDelegate() = default;
    virtual void didReceiveSpotlightMessage(bool on) = 0;
};

// The one sender of remote pointer, touch and keyboard input and of the spotlight switch. Handles
// categories 2 and 8.
//
// Every message goes to the display connected when it was given, and only while that display stays
// connected. Messages leave in the order given, whatever their transport (KVOrderedSender): a key pressed
// after typed text waits until the display has read the text, a moment at most, and a spotlight "off"
// never overtakes the "on" before it. The calls return at once.
class KVHIDManager : public KVProtocolActionHandler, public std::enable_shared_from_this<KVHIDManager> {
public:
    using Point = platform::graphics::Point;

    // The process-wide manager on KVNodeManager::sharedInstance(), made once.
    static KVHIDManager& sharedInstance();
    // Registers the new manager with the node manager's protocol handler for category 2, then 8.
    static std::shared_ptr<KVHIDManager> create(std::shared_ptr<KVNodeManager> nodeManager);

    // Bytes action by UDP: a pointer or touch command with x and y (high nibble 0x9 or 0xA), any other
    // command byte alone. Only the command's low byte is sent.
    void sendHIDActionWithCommand(int command, Point offset);
    // [command's low byte][value] by UDP; callers pass 0xB1 or 0xB2.
    void sendKeyboardActionWithCommand(int command, uint8_t value);
    // Category 2 JSON by TCP: command 1 with "string", 2 with "key". Other commands and a null message
    // send nothing.
    void sendKeyboardActionWithCommand(int command, const std::optional<std::string>& message);
    // Category 8 JSON by TCP: 1 on, 2 off.
    void sendSetSpotlightMessage(bool on);

    // Received categories 2 and 8: commands 21 and 22 tell the delegate; the rest is ignored.
    void processJsonAction(const KVJsonAction& action) override;
    void processBytesAction(const KVBytesAction& action) override;

    std::shared_ptr<KVHIDManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<KVHIDManagerDelegate> delegate);

    // The two bytes of an operand: cut toward zero to a 32-bit integer (saturating at its limits, NaN
    // gives 0), then its low 16 bits, high byte first.
    static uint16_t operandBits(double value);

    // Where every message waits for its turn ("HIDManager").
    const std::shared_ptr<platform::foundation::SerialQueue>& sendQueue() const { return sender_.queue(); }

    // Use create().
    explicit KVHIDManager(std::shared_ptr<KVNodeManager> nodeManager);

private:
    void sendBytes(Bytes payload);
    void sendJson(nlohmann::json dict);

    const std::shared_ptr<KVNodeManager> nodeManager_;
    KVOrderedSender sender_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<KVHIDManagerDelegate> delegate_;
};
