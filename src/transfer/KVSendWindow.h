#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "transfer/KVSendFileInfo.h"

// The uploads the engine has under way with the display at once. An upload holds a slot from the moment
// its request goes out until its transfer ends (refused, timed out, failed, cancelled or finished); the
// others wait in the order they were asked for, and their requests go out as slots free up. So the
// display never has more than `limit` uploads of ours to answer and listen for, and a request's time-out
// only counts while the display actually has it.
//
// An entry is one request of one record (the record's request count): a record sent again replaces its
// older entry, and a late release for an older request leaves the newer one alone. Thread-safe. A start
// call runs on the thread that freed the slot (or that queued the request) under the window's lock, in
// the order of the turns: it must only hand the request on (to a queue), never call back into the window.
class KVSendWindow {
public:
    using Start = std::function<void()>;

    explicit KVSendWindow(size_t limit) : limit_(limit == 0 ? 1 : limit) {}
    KVSendWindow(const KVSendWindow&) = delete;
    KVSendWindow& operator=(const KVSendWindow&) = delete;

    size_t limit() const { return limit_; }

    // Queues the record's request; `start` runs when it has a slot (at once when one is free). An older
    // entry of the same record goes first.
    void enqueue(const KVSendFileInfoPtr& info, uint64_t request, Start start);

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
    };

    // Moves waiting entries into free slots and starts them. Call under the lock.
    void admitLocked();
    // Drops the record's entries (in flight or waiting), all or those of one request. Call under the lock.
    void dropLocked(const KVSendFileInfo& info, const uint64_t* onlyRequest);

    const size_t limit_;
    mutable std::mutex mutex_;
    std::vector<Entry> inFlight_;
    std::deque<Entry> waiting_;
};
