#include "link/KVOrderedSender.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "link/KVTCPSendControl.h"
#include "platform/foundation/KVLog.h"

using platform::foundation::Clock;
using platform::foundation::SerialQueue;

namespace {

// What was typed is not logged: it may be a password.
void logDropped() { KVLog("a TCP message to the display was dropped: input given after it could not wait for it"); }

}  // namespace

struct KVOrderedSender::Message {
    std::shared_ptr<KVNode> node;  // the connected display when the message was given (null: none)
    std::string host;              // its address then
    Clock::time_point givenAt;     // when it was given
    int via = KVViaUDP;
    std::optional<nlohmann::json> json;  // a JSON action, or else
    Bytes bytes;                         // a bytes action
};

// What the two queues' tasks share. TCP messages are numbered 1, 2, ... in the order given; the TCP queue
// ends them in that order.
struct KVOrderedSender::Lanes : std::enable_shared_from_this<Lanes> {
    explicit Lanes(std::shared_ptr<KVNodeManager> manager)
        : nodeManager(std::move(manager)),
          orderWait(nodeManager->config().datagramOrderWait),
          deliveryWait(nodeManager->config().datagramDeliveryWait) {}

    // On the ordering queue, in the order given.
    void order(Message message, SerialQueue& tcpQueue);
    // On the TCP queue, in the order given.
    void sendTcp(const Message& message, uint64_t number);

    // The display the message was given for is still the connected one, and the user has not given a
    // message for another display since.
    bool isStillFor(const Message& message) const;
    // On the caller's thread, as each message is given.
    void noteGiven(const std::shared_ptr<KVNode>& node);
    bool send(const Message& message, KVTCPDelivery delivery, KVTCPSendControl* control) const;
    // Under `mutex`.
    void follow(const std::shared_ptr<KVNode>& node);
    void waitBehindTcp(std::unique_lock<std::mutex>& lock, uint64_t number, Clock::time_point givenAt);
    void waive(uint64_t number);
    void cut(uint64_t number);

    const std::shared_ptr<KVNodeManager> nodeManager;
    const platform::foundation::Seconds orderWait;
    const platform::foundation::Seconds deliveryWait;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::shared_ptr<KVNode> latest;              // the display the last message given was for
    std::shared_ptr<KVNode> display;             // the display the messages now leaving were given for
    uint64_t given = 0;                          // the last TCP message handed to the TCP queue
    uint64_t firstForDisplay = 1;                // the first one given for `display`
    uint64_t finished = 0;                       // the last one whose send has ended
    uint64_t delivered = 0;                      // the last one the display's host has whole, or never will
    uint64_t waived = 0;                         // nothing waits any more for the reading of the ones up to this
    uint64_t cutThrough = 0;                     // the ones up to this not delivered by now are not sent
    bool displayReads = true;                    // the last frame waited for was read in time
    bool displayStalls = false;                  // a send was cut short as stalled, none delivered since
    std::shared_ptr<KVTCPSendControl> inFlight;  // the TCP send under way
    uint64_t inFlightNumber = 0;
};

bool KVOrderedSender::Lanes::isStillFor(const Message& message) const {
    {
        std::lock_guard lock(mutex);
        if (latest != message.node) return false;
    }
    return nodeManager->connectedNode() == message.node;
}

void KVOrderedSender::Lanes::noteGiven(const std::shared_ptr<KVNode>& node) {
    {
        std::lock_guard lock(mutex);
        if (latest == node) return;
        latest = node;
    }
    // A message for another display: what still waits for the previous one is dropped now.
    changed.notify_all();
}

void KVOrderedSender::Lanes::order(Message message, SerialQueue& tcpQueue) {
    if (!isStillFor(message)) return;  // its display was left before its turn came
    std::unique_lock lock(mutex);
    if (stopping) return;
    follow(message.node);
    if (message.json && message.via == KVViaTCP) {
        // Handed over under the lock, so that once stopping is set nothing reaches the TCP queue any more.
        const uint64_t number = ++given;
        tcpQueue.async([self = shared_from_this(), message = std::move(message), number] {
            self->sendTcp(message, number);
        });
        return;
    }
    waitBehindTcp(lock, given, message.givenAt);
    if (stopping) return;
    lock.unlock();
    if (isStillFor(message)) send(message, KVTCPDelivery::handed, nullptr);
}

// A new display: nothing waits for what was sent to the previous one, and a TCP send still under way for
// it (perhaps a connect that never completes) is cut short, so that it holds nothing meant for this one.
// What is still queued for the previous one is dropped as its turn comes.
void KVOrderedSender::Lanes::follow(const std::shared_ptr<KVNode>& node) {
    if (node == display) return;
    display = node;
    firstForDisplay = given + 1;
    displayReads = true;
    displayStalls = false;
    if (inFlight) inFlight->cancel();
}

// A datagram given after TCP message `number` waits until the display has read that message, until
// datagramOrderWait after the datagram was given at most: counted from its turn instead, the waits of
// datagrams queued behind each other would add up against a display that reads every message but more
// slowly than they come. Waiting for a display that leaves frames unread, or for a message held behind one
// of its messages that nobody waits for any more, would cost that moment again for every message: such a
// wait is skipped.
//
// Whatever becomes of that wait, the datagram never leaves before the display's host has acknowledged the
// whole message (so it cannot overtake it on the way): once nobody waits for the reading, the messages
// before it go without their read waits, so this is short, a round trip or two. Only a send that stalls (a
// connect that does not complete: a display out of reach) holds it longer: once the send under way has not
// come a stage further for datagramDeliveryWait, it and the messages after it up to this one are cut short,
// never to be sent, and the datagram goes. Waiting so again for the next message to such a display would
// cost that moment again for every key: until a message reaches the display again, what a datagram follows
// and the display does not have yet is cut short at once.
void KVOrderedSender::Lanes::waitBehindTcp(std::unique_lock<std::mutex>& lock, uint64_t number,
                                           Clock::time_point givenAt) {
    const auto readDeadline = givenAt + std::chrono::duration_cast<Clock::duration>(orderWait);
    for (;;) {
        if (stopping || number < firstForDisplay || finished >= number || latest != display) return;
        if (waived < number) {
            const bool heldBehindWaived = waived >= firstForDisplay && waived > finished;
            if (displayReads && !displayStalls && !heldBehindWaived && Clock::now() < readDeadline) {
                changed.wait_until(lock, readDeadline);
                continue;
            }
            waive(number);
        }
        if (delivered >= number) return;
        if (cutThrough < number && inFlight && inFlightNumber <= number && !inFlight->delivered()) {
            const auto stalledAt = inFlight->stageSince() + std::chrono::duration_cast<Clock::duration>(deliveryWait);
            if (!displayStalls && Clock::now() < stalledAt) {
                changed.wait_until(lock, stalledAt);
                continue;
            }
            displayStalls = true;
            cut(number);
        } else if (cutThrough < number && displayStalls) {
            cut(number);  // nothing under way yet: what is queued is passed over
        }
        // Each new stage of the send under way, and its end, wake this: a send cut short ends at once, and
        // the ones after it up to `number` are passed over.
        changed.wait(lock);
    }
}

// Nobody waits for the reading of the messages up to `number` any more: the one under way stops waiting for
// it, and the ones after it up to `number` go without waiting for theirs.
void KVOrderedSender::Lanes::waive(uint64_t number) {
    waived = std::max(waived, number);
    if (inFlight && inFlightNumber <= waived) inFlight->endReadWait();
}

// The messages up to `number` that are not delivered yet are not sent: the one under way is cut short (its
// connection abandoned, unless it was delivered meanwhile), the others are passed over when their turn comes.
void KVOrderedSender::Lanes::cut(uint64_t number) {
    cutThrough = number;
    if (inFlight && inFlightNumber <= cutThrough) inFlight->cancel();
}

void KVOrderedSender::Lanes::sendTcp(const Message& message, uint64_t number) {
    auto control = std::make_shared<KVTCPSendControl>(
        [manager = nodeManager, node = message.node] { return manager->connectedNode() == node; },
        [this, number](KVTCPSendControl::Stage stage) {
            if (stage == KVTCPSendControl::Stage::delivered) {
                std::lock_guard lock(mutex);
                delivered = std::max(delivered, number);
                if (number >= firstForDisplay) displayStalls = false;  // it reaches the display again
            }
            changed.notify_all();  // a datagram behind it judges the send's progress afresh
        });
    KVTCPDelivery delivery = KVTCPDelivery::read;
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        if (number <= cutThrough) {
            logDropped();
            finished = delivered = number;
            changed.notify_all();
            return;
        }
        // Nobody waits for a waived message: the next one need not wait for its reading either.
        if (waived >= number) delivery = KVTCPDelivery::handed;
        inFlight = control;
        inFlightNumber = number;
    }
    changed.notify_all();
    const bool sent = send(message, delivery, control.get());
    {
        std::lock_guard lock(mutex);
        inFlight.reset();
        if (number <= cutThrough && !control->delivered())
            logDropped();
        finished = number;
        delivered = std::max(delivered, number);
        // A read wait ended early says nothing of how the display reads.
        if (sent && delivery == KVTCPDelivery::read && !control->readWaitEnded() && display == message.node) {
            displayReads = control->peerClosed();
            // Behind a frame left unread, what is queued now goes without waiting for reads.
            if (!displayReads) waived = std::max(waived, given);
        }
    }
    changed.notify_all();
}

bool KVOrderedSender::Lanes::send(const Message& message, KVTCPDelivery delivery,
                                  KVTCPSendControl* control) const {
    auto handler = nodeManager->protocolHandler();
    if (!handler) return false;
    if (message.json)
        return handler->sendJsonAction(*message.json, message.host, message.via, nullptr, delivery, control);
    return handler->sendBytesAction(message.bytes, message.host, message.via);
}

KVOrderedSender::KVOrderedSender(std::shared_ptr<KVNodeManager> nodeManager, const std::string& label)
    : lanes_(std::make_shared<Lanes>(std::move(nodeManager))),
      tcpQueue_(SerialQueue::create(label + ".tcp")),
      orderQueue_(SerialQueue::create(label)) {}

KVOrderedSender::~KVOrderedSender() {
    {
        std::lock_guard lock(lanes_->mutex);
        lanes_->stopping = true;
        if (lanes_->inFlight) lanes_->inFlight->cancel();
    }
    lanes_->changed.notify_all();
    // The tasks hold the lanes, never the queues, so neither queue is ended from its own thread.
    orderQueue_.reset();
    tcpQueue_.reset();
}

void KVOrderedSender::enqueue(Message message) {
    // The TCP queue outlives every use here: tasks hand over only before stopping is set, under the lock.
    orderQueue_->async([lanes = lanes_, tcpQueue = tcpQueue_.get(), message = std::move(message)]() mutable {
        lanes->order(std::move(message), *tcpQueue);
    });
}

KVOrderedSender::Message KVOrderedSender::addressed(int via) const {
    Message message;
    message.node = lanes_->nodeManager->connectedNode();
    message.host = message.node ? message.node->address() : std::string();
    message.via = via;
    message.givenAt = Clock::now();
    lanes_->noteGiven(message.node);
    return message;
}

void KVOrderedSender::sendBytes(Bytes bytes) {
    Message message = addressed(KVViaUDP);
    message.bytes = std::move(bytes);
    enqueue(std::move(message));
}

void KVOrderedSender::sendJson(nlohmann::json dict, int via) {
    Message message = addressed(via);
    message.json = std::move(dict);
    enqueue(std::move(message));
}
