#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "transfer/KVSendFileInfo.h"

// The uploads the engine has under way with the display at once. An upload holds a slot from the moment
// its request goes out until its transfer ends (refused, timed out, failed, cancelled or finished); the
// others wait in the order they were asked for, and their requests go out as slots free up. So the
// display never has more than `limit` uploads of ours to answer and listen for, and a request's time-out
// only counts while the display actually has it.
//
// How many of the `limit` slots are open follows the display's pace. A display answers its requests one
// after another, so each request sent ahead of its answers waits behind the others: with too many out, a
// slow display answers the last ones only after their time-out. The window opens a few slots at first and
// one more for each answer that came well within `answerTarget` (up to the limit); an answer that took
// longer than `answerTarget`, or a time-out, halves the open slots (once for the requests out at that
// moment: their answers tell of the same backlog). So a slow display gets fewer requests at a time
// instead of requests that time out.
//
// An entry is one request of one record (the record's request count): a record sent again replaces its
// older entry, and a late release for an older request leaves the newer one alone. Thread-safe. A start
// call runs on the thread that freed the slot (or that queued the request) under the window's lock, in
// the order of the turns: it must only hand the request on (to a queue), never call back into the window.
class KVSendWindow {
public:
    using Start = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // `initialOpenSlots`: the slots open before any answer came.
    KVSendWindow(size_t limit, Clock::duration answerTarget, size_t initialOpenSlots);
    KVSendWindow(const KVSendWindow&) = delete;
    KVSendWindow& operator=(const KVSendWindow&) = delete;

    size_t limit() const { return limit_; }
    // Slots open now (1 to the limit).
    size_t openSlots() const;

    // Queues the record's request; `start` runs when it has a slot (at once when one is free). An older
    // entry of the same record goes first.
    void enqueue(const KVSendFileInfoPtr& info, uint64_t request, Start start);

    // The request goes out now: its answer's delay counts from here.
    void requestSent(const KVSendFileInfo& info, uint64_t request);
    // The request went out; its answer is due by `deadline`.
    void requestOut(const KVSendFileInfo& info, uint64_t request, Clock::time_point deadline);
    // The display answered the request (accepted or refused it); the slot stays taken until release.
    void requestAnswered(const KVSendFileInfo& info, uint64_t request);
    // The request's answer did not come in time.
    void requestTimedOut(const KVSendFileInfo& info, uint64_t request);

    // The requests whose answer was due by `now` and has not come; each is answered once.
    std::vector<std::pair<KVSendFileInfoPtr, uint64_t>> takeOverdue(Clock::time_point now);
    // The earliest time an answer is due, if one is awaited.
    std::optional<Clock::time_point> nextDeadline() const;

    // The request no longer needs its slot (or its place in the queue): the next waiting ones start.
    // Nothing happens for a request the window does not hold.
    void release(const KVSendFileInfo& info, uint64_t request);

    // Takes the waiting entries whose record `select` picks out of the queue (they will not start) and
    // returns their records, in queue order.
    std::vector<KVSendFileInfoPtr> removeWaiting(const std::function<bool(const KVSendFileInfo&)>& select);

    // Whether the record's request waits for a slot.
    bool isWaiting(const KVSendFileInfo& info, uint64_t request) const;

    size_t inFlightCount() const;
    size_t waitingCount() const;

private:
    struct Entry {
        KVSendFileInfoPtr info;
        uint64_t request = 0;
        Start start;
        std::optional<Clock::time_point> sentAt;
        std::optional<Clock::time_point> deadline;
    };

    // Moves waiting entries into open slots and starts them. Call under the lock.
    void admitLocked();
    // Drops the record's entries (in flight or waiting), all or those of one request. Call under the lock.
    void dropLocked(const KVSendFileInfo& info, const uint64_t* onlyRequest);
    Entry* inFlightLocked(const KVSendFileInfo& info, uint64_t request);
    // Halves the open slots, unless the request (sent at `sentAt`) was sent before the last halving. Call
    // under the lock.
    void closeSlotsLocked(Clock::time_point sentAt, Clock::time_point now);

    const size_t limit_;
    const Clock::duration answerTarget_;
    mutable std::mutex mutex_;
    size_t open_;
    std::optional<Clock::time_point> lastClosed_;
    std::vector<Entry> inFlight_;
    std::deque<Entry> waiting_;
};
