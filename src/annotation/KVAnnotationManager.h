#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "link/KVAction.h"
#include "link/KVNodeManager.h"
#include "link/KVOrderedSender.h"
#include "link/KVProtocolActionHandler.h"
#include "platform/foundation/KVLogThrottle.h"

// Category 6 commands. 0 to 4 are sent; 20 comes from the display.
enum KVAnnotationCmd : int {
    KVAnnotationCmdEnter = 0,
    KVAnnotationCmdExit = 1,
    KVAnnotationCmdPenColor = 2,
    KVAnnotationCmdEraser = 3,
    KVAnnotationCmdPenWidth = 4,
    KVAnnotationCmdRemoteState = 20,
};

// "option" of the enter message: what is annotated.
enum KVAnnotationOption : int {
    KVAnnotationOptionScreen = 1,  // the mirrored screen
    KVAnnotationOptionSlide = 2,   // a slide
};

// The action bytes of the point messages. The display's own strokes come back as category 0xD0 with
// the screen-pen bytes.
enum KVAnnotationEventAction : uint8_t {
    KVAnnotationEventLaserpenDown = 0xC1,
    KVAnnotationEventLaserpenMove = 0xC2,
    KVAnnotationEventLaserpenUp = 0xC3,
    KVAnnotationEventScreenDown = 0xD1,
    KVAnnotationEventScreenMove = 0xD2,
    KVAnnotationEventScreenUp = 0xD3,
    KVAnnotationEventPPTDown = 0xE1,
    KVAnnotationEventPPTMove = 0xE2,
    KVAnnotationEventPPTUp = 0xE3,
};

// The screen whose layer is in annotation mode hears what the display reports about annotation, on the
// transport queue that received it.
class KVAnnotationControlDelegate {
public:
    virtual ~KVAnnotationControlDelegate() = default;
    virtual void didReceivedRemoteAnnotationState(bool on) = 0;
};

// The layer that draws the display's own strokes; coordinates are 0..65535 of the annotated picture.
// Called on the transport queue that received the stroke.
class KVAnnotationEventDelegate {
public:
    virtual ~KVAnnotationEventDelegate() = default;
    virtual void didRemoteAnnotationDownWithPointX(uint16_t x, uint16_t y) = 0;
    virtual void didRemoteAnnotationMoveWithPointX(uint16_t x, uint16_t y) = 0;
    virtual void didRemoteAnnotationUpWithPointX(uint16_t x, uint16_t y) = 0;
};

// The annotation engine: pen state as category 6 JSON, pen, slide-pen and laser points as five-byte
// bytes actions, and the display's annotation state and strokes back to the screen and layer in
// annotation mode. Handles categories 6 and 208 (0xD0). Keeps no drawing state.
//
// Pen state and points go to the display connected when they were given, and only while it stays
// connected, in the order given (KVOrderedSender): a stroke waits until the display has read the enter
// or colour before it, a moment at most.
class KVAnnotationManager : public KVProtocolActionHandler,
                            public std::enable_shared_from_this<KVAnnotationManager> {
public:
    // The width the display is told after enter and colour messages, and after eraser messages.
    static constexpr uint64_t kPenWidthAfterPen = 8;
    static constexpr uint64_t kPenWidthAfterEraser = 50;

    // The process-wide engine on KVNodeManager::sharedInstance(), made once; until it is made, category
    // 6 and 0xD0 messages find no handler.
    static KVAnnotationManager& sharedInstance();
    // Registers the new engine with the node manager's protocol handler for 6, then 208.
    static std::shared_ptr<KVAnnotationManager> create(std::shared_ptr<KVNodeManager> nodeManager);

    // --- Pen state; all return at once and leave the serial queue "AnnotationManager" in call order with
    // the points, except the width messages, which send on the caller's thread.
    // Enter (TCP), then width 8.
    void sendEnterAnnotationMessage(bool onScreen);
    // Exit (TCP).
    void sendExitAnnotationMessage();
    // "r", "g", "b" as "%f" texts of the 0..255 components (socketType 0 UDP, 1 TCP), then width 8.
    void sendSetPenColorMessageWithRed(double red, double green, double blue, int socketType);
    // "state" "on" or "off", then width 50 either way.
    void sendSetEraserModeMessage(bool on, int socketType);
    // "width" by UDP.
    void sendSetPenWidthMessage(uint64_t width);
    void sendSetPenWidthMessage(uint64_t width, int socketType);

    // --- Points: [action][x big-endian][y big-endian] by UDP, sent in call order from the serial queue
    // "AnnotationManager".
    void sendLaserpenDownEventAtPointX(uint16_t x, uint16_t y);
    void sendLaserpenMoveEventAtPointX(uint16_t x, uint16_t y);
    void sendLaserpenUpEventAtPointX(uint16_t x, uint16_t y);
    void sendScreenDownEventAtPointX(uint16_t x, uint16_t y);
    void sendScreenMoveEventAtPointX(uint16_t x, uint16_t y);
    void sendScreenUpEventAtPointX(uint16_t x, uint16_t y);
    void sendPPTDownEventAtPointX(uint16_t x, uint16_t y);
    void sendPPTMoveEventAtPointX(uint16_t x, uint16_t y);
    void sendPPTUpEventAtPointX(uint16_t x, uint16_t y);
    void sendEventMessageWithAction(uint8_t action, uint16_t x, uint16_t y);

    // --- Received: command 20 (state) and the display's strokes (0xD1 down, 0xD2 move, 0xD3 up).
    void processJsonAction(const KVJsonAction& action) override;
    void processBytesAction(const KVBytesAction& action) override;

    std::shared_ptr<KVAnnotationControlDelegate> controlDelegate() const;
    void setControlDelegate(std::weak_ptr<KVAnnotationControlDelegate> delegate);
    std::shared_ptr<KVAnnotationEventDelegate> eventDelegate() const;
    void setEventDelegate(std::weak_ptr<KVAnnotationEventDelegate> delegate);

    const std::shared_ptr<platform::foundation::SerialQueue>& eventQueue() const { return sender_.queue(); }

    // Use create().
    explicit KVAnnotationManager(std::shared_ptr<KVNodeManager> nodeManager);

private:
    // Sends the category 6 message, then (when non-zero) the width message.
    void sendPenMessage(nlohmann::json dict, int socketType, uint64_t followingWidth);

    const std::shared_ptr<KVNodeManager> nodeManager_;
    KVOrderedSender sender_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<KVAnnotationControlDelegate> controlDelegate_;
    std::weak_ptr<KVAnnotationEventDelegate> eventDelegate_;
    KVLogThrottle stateLog_;
};
