/*
 * Turns the app's pen-state calls into category 6 JSON messages and its pen, slide and laser
 * points into five-byte messages for the connected display, and passes the display's annotation
 * state and strokes back to two delegates. Pen messages and points go through one ordered sender,
 * so a width message follows the pen message it belongs to and strokes keep their place after an
 * enter or a colour change. The plain width setter goes straight to the node manager instead.
 * Received messages are dropped unless they come from the connected display's address. The
 * delegates are held weakly under one mutex, read out under it and called after it is released.
 */
#include "annotation/KVAnnotationManager.h"

#include <charconv>
#include <string>

#include "platform/foundation/KVLog.h"
#include "util/KVText.h"

namespace {

// The category of the pen-state JSON messages and of the display's state report.
constexpr unsigned kAnnotationCategory = 6;
// The category the display's own strokes arrive in; create() registers both.
constexpr unsigned kRemoteStrokeCategory = 0xD0;

// A colour component as printf's "%f" writes it in the C locale, whatever locale the process runs in
// (a "," decimal separator would not be read by the display).
std::string componentText(double value) {
    char buffer[512];
    // Fixed notation with six decimals, independent of the process locale: 255.0 becomes
    // "255.000000" and 0.5 becomes "0.500000". result.ptr marks the end of what was written, and
    // no terminator is added.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

// Builds {"act": 6, "cmd": 4, "width": width}, used both for the width that follows pen messages
// and by the plain width setter.
nlohmann::json penWidthMessage(uint64_t width) {
    return {{"act", kAnnotationCategory}, {"cmd", KVAnnotationCmdPenWidth}, {"width", width}};
}

}  // namespace

// The first call also makes the node manager singleton and, through create(), registers this
// engine for its two categories.
KVAnnotationManager& KVAnnotationManager::sharedInstance() {
    // Made once and never destroyed: the transport queues may reach it until the process ends.
    static std::shared_ptr<KVAnnotationManager>* instance =
        new std::shared_ptr<KVAnnotationManager>(create(KVNodeManager::sharedInstance().shared_from_this()));
    return **instance;
}

std::shared_ptr<KVAnnotationManager> KVAnnotationManager::create(std::shared_ptr<KVNodeManager> nodeManager) {
    auto manager = std::make_shared<KVAnnotationManager>(std::move(nodeManager));
    const auto& handler = manager->nodeManager_->protocolHandler();
    // The handler is given the shared pointer, so from here on messages of category 6, then 0xD0,
    // reach this object.
    handler->registerActionHandler(kAnnotationCategory, manager);
    handler->registerActionHandler(kRemoteStrokeCategory, manager);
    return manager;
}

// The sender shares the node manager and names its serial queue, which eventQueue() exposes.
KVAnnotationManager::KVAnnotationManager(std::shared_ptr<KVNodeManager> nodeManager)
    : nodeManager_(std::move(nodeManager)), sender_(nodeManager_, "AnnotationManager") {}

// ---------------------------------------------------------------------------------------------------------
// Pen state

void KVAnnotationManager::sendPenMessage(nlohmann::json dict, int socketType, uint64_t followingWidth) {
    // The pen state goes in order with the points, so the display takes what the user did in the order it
    // was done: a stroke after the enter and the colour before it, an exit before the next enter. The width
    // message follows its own message.
    sender_.sendJson(std::move(dict), socketType);
    // Zero means no width follows, as for exit. The width always goes by UDP through the same
    // sender, so it stays behind the message it follows.
    if (followingWidth != 0) sender_.sendJson(penWidthMessage(followingWidth), KVViaUDP);
}

void KVAnnotationManager::sendEnterAnnotationMessage(bool onScreen) {
    // onScreen true gives option 1 (the mirrored screen) and false gives option 2 (a slide); enter
    // always goes by TCP.
    sendPenMessage({{"act", kAnnotationCategory},
                    {"cmd", KVAnnotationCmdEnter},
                    {"option", onScreen ? KVAnnotationOptionScreen : KVAnnotationOptionSlide}},
                   KVViaTCP, kPenWidthAfterPen);
}

void KVAnnotationManager::sendExitAnnotationMessage() {
    sendPenMessage({{"act", kAnnotationCategory}, {"cmd", KVAnnotationCmdExit}}, KVViaTCP, 0);
}

void KVAnnotationManager::sendSetPenColorMessageWithRed(double red, double green, double blue, int socketType) {
    sendPenMessage({{"act", kAnnotationCategory},
                    {"cmd", KVAnnotationCmdPenColor},
                    {"r", componentText(red)},
                    {"g", componentText(green)},
                    {"b", componentText(blue)}},
                   socketType, kPenWidthAfterPen);
}

// The eraser width of 50 follows whether the eraser is turned on or off.
void KVAnnotationManager::sendSetEraserModeMessage(bool on, int socketType) {
    sendPenMessage({{"act", kAnnotationCategory}, {"cmd", KVAnnotationCmdEraser}, {"state", on ? "on" : "off"}},
                   socketType, kPenWidthAfterEraser);
}

void KVAnnotationManager::sendSetPenWidthMessage(uint64_t width) { sendSetPenWidthMessage(width, KVViaUDP); }

void KVAnnotationManager::sendSetPenWidthMessage(uint64_t width, int socketType) {
    // This skips the ordered sender and goes straight to the node manager, so it is not queued
    // behind points already given.
    nodeManager_->sendJsonActionToConnectedNode(penWidthMessage(width), socketType);
}

// ---------------------------------------------------------------------------------------------------------
// Points

void KVAnnotationManager::sendLaserpenDownEventAtPointX(uint16_t x, uint16_t y) {
    sendEventMessageWithAction(KVAnnotationEventLaserpenDown, x, y);
}
void KVAnnotationManager::sendLaserpenMoveEventAtPointX(uint16_t x, uint16_t y) {
    sendEventMessageWithAction(KVAnnotationEventLaserpenMove, x, y);
}
void KVAnnotationManager::sendLaserpenUpEventAtPointX(uint16_t x, uint16_t y) {
    sendEventMessageWithAction(KVAnnotationEventLaserpenUp, x, y);
}
void KVAnnotationManager::sendScreenDownEventAtPointX(uint16_t x, uint16_t y) {
    sendEventMessageWithAction(KVAnnotationEventScreenDown, x, y);
}
void KVAnnotationManager::sendScreenMoveEventAtPointX(uint16_t x, uint16_t y) {
    sendEventMessageWithAction(KVAnnotationEventScreenMove, x, y);
}
void KVAnnotationManager::sendScreenUpEventAtPointX(uint16_t x, uint16_t y) {
    sendEventMessageWithAction(KVAnnotationEventScreenUp, x, y);
}
void KVAnnotationManager::sendPPTDownEventAtPointX(uint16_t x, uint16_t y) {
    sendEventMessageWithAction(KVAnnotationEventPPTDown, x, y);
}
void KVAnnotationManager::sendPPTMoveEventAtPointX(uint16_t x, uint16_t y) {
    sendEventMessageWithAction(KVAnnotationEventPPTMove, x, y);
}
void KVAnnotationManager::sendPPTUpEventAtPointX(uint16_t x, uint16_t y) {
    sendEventMessageWithAction(KVAnnotationEventPPTUp, x, y);
}

void KVAnnotationManager::sendEventMessageWithAction(uint8_t action, uint16_t x, uint16_t y) {
    // The action byte comes first, then x and y with the high byte first. ScreenDown at x 4660
    // (0x1234), y 300 (0x012C) gives D1 12 34 01 2C; the full uint16 range passes unchecked.
    Bytes payload{action, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x & 0xFF),
                  static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y & 0xFF)};
    sender_.sendBytes(std::move(payload));
}

// ---------------------------------------------------------------------------------------------------------
// Received

void KVAnnotationManager::processJsonAction(const KVJsonAction& action) {
    // Messages from any address other than the connected display's are ignored before anything is
    // read.
    if (!nodeManager_->isConnectedNodeAddress(action.host())) return;
    // Only the state report, command 20, is handled; any other command is dropped.
    if (action.command() != KVAnnotationCmdRemoteState) return;
    const auto& dict = action.jsonDict();
    const nlohmann::json* state = nullptr;
    // find is used only on an object, so an array, string or null body leaves state null and the
    // report counts as off.
    if (dict.is_object()) {
        auto found = dict.find("state");
        if (found != dict.end()) state = &*found;
    }
    // The logged text is the string itself; for any other JSON value it is the compact dump with
    // invalid UTF-8 replaced rather than thrown on; it is "(null)" when the member is absent.
    const std::string shown =
        state ? (state->is_string() ? state->get_ref<const std::string&>()
                                    : state->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
              : std::string("(null)");
    // Any text the display sends: shown cut, and not more than once a second.
    stateLog_.log("received remote annotation state :%s", loggedText(shown).c_str());
    // Only the text "on" means on; any other text, a number or no member at all means off.
    const bool on = state && state->is_string() && state->get_ref<const std::string&>() == "on";
    // The delegate is taken out under the mutex and called after the mutex is released, so the
    // callback may call the setters without blocking. Nothing is called once the delegate is gone.
    if (auto target = controlDelegate()) target->didReceivedRemoteAnnotationState(on);
}

void KVAnnotationManager::processBytesAction(const KVBytesAction& action) {
    if (!nodeManager_->isConnectedNodeAddress(action.host())) return;
    const Bytes& data = action.data();
    // A stroke carries its action and both coordinates; a shorter one cannot be drawn.
    if (data.size() < 5) return;
    // Bytes 1–2 and 3–4 are big-endian x and y: D2 01 2C 00 64 gives x 300, y 100.
    const auto x = static_cast<uint16_t>((data[1] << 8) | data[2]);
    const auto y = static_cast<uint16_t>((data[3] << 8) | data[4]);
    auto target = eventDelegate();
    // With no live layer, the stroke is dropped before its command is looked at.
    if (!target) return;
    // Commands 1, 2 and 3 map to down, move and up; any other command is ignored.
    switch (action.command()) {
        case 1:
            target->didRemoteAnnotationDownWithPointX(x, y);
            break;
        case 2:
            target->didRemoteAnnotationMoveWithPointX(x, y);
            break;
        case 3:
            target->didRemoteAnnotationUpWithPointX(x, y);
            break;
        default:
            break;
    }
}

std::shared_ptr<KVAnnotationControlDelegate> KVAnnotationManager::controlDelegate() const {
    std::lock_guard lock(delegateMutex_);
    // Turns the weak reference into a strong one under the mutex. The result is null once the
    // delegate is destroyed, so callers check it.
    return controlDelegate_.lock();
}

// Held weakly, so the engine does not keep the screen alive.
void KVAnnotationManager::setControlDelegate(std::weak_ptr<KVAnnotationControlDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    controlDelegate_ = std::move(delegate);
}

std::shared_ptr<KVAnnotationEventDelegate> KVAnnotationManager::eventDelegate() const {
    std::lock_guard lock(delegateMutex_);
    return eventDelegate_.lock();
}

void KVAnnotationManager::setEventDelegate(std::weak_ptr<KVAnnotationEventDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    eventDelegate_ = std::move(delegate);
}
