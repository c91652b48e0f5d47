#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "link/KVAction.h"
#include "link/KVNodeManager.h"
#include "platform/foundation/Dispatch.h"

// Sends the messages a user gives (keys, pointer and touches, text, the spotlight, pen state and strokes)
// to the display connected when each was given, in the order given, without holding input for seconds.
//
// Each message is addressed when it is given. One that is still queued when that display is no longer the
// connected one (its connection closed, or another display connected) is dropped, and a TCP send still
// under way for it is cut short.
//
// Order: messages leave one serial queue in the order given. TCP messages are handed to a queue of their
// own, which sends them one after another, each waiting up to KVLinkConfig::tcpReadWait for the display to
// have read its frame. A datagram waits behind the TCP message given before it until the display has read
// that one, until KVLinkConfig::datagramOrderWait after the datagram was given at most (however many came
// before it), and not at all once the display has left a frame unread or when that message sits behind one
// nobody waits for any more. Once nobody waits for a message's reading, the messages up to it go without
// their read waits, and the datagram still leaves only once the display's host has acknowledged that message
// whole: it never reaches the display first. A send that stalls (a connect that does not complete) holds it
// KVLinkConfig::datagramDeliveryWait at most; then that message and those after it up to the datagram's are
// dropped, so that no connect holds input for long and nothing arrives after what was given behind it. So a display that reads promptly gets everything in
// order, and one that reads slowly gets everything in order too, a moment later.
class KVOrderedSender {
public:
    // `label` names the ordering queue; the TCP queue is named `label` + ".tcp".
    KVOrderedSender(std::shared_ptr<KVNodeManager> nodeManager, const std::string& label);
    // Drops what is still queued, cuts short a TCP send under way, and ends both queues' threads.
    ~KVOrderedSender();
    KVOrderedSender(const KVOrderedSender&) = delete;
    KVOrderedSender& operator=(const KVOrderedSender&) = delete;

    // A bytes action by UDP.
    void sendBytes(Bytes bytes);
    // A JSON action by `via` (KVVia; any other value sends nothing).
    void sendJson(nlohmann::json dict, int via);

    // The queue every message leaves in the order given.
    const std::shared_ptr<platform::foundation::SerialQueue>& queue() const { return orderQueue_; }

private:
    struct Message;
    struct Lanes;

    // A message to the display connected now, at its address now.
    Message addressed(int via) const;
    void enqueue(Message message);

    const std::shared_ptr<Lanes> lanes_;
    // The ordering queue's tasks hand TCP messages to the TCP queue: that one is ended last.
    std::shared_ptr<platform::foundation::SerialQueue> tcpQueue_;
    std::shared_ptr<platform::foundation::SerialQueue> orderQueue_;
};
