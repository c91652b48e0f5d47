/*
 * Paces the uploads the display must answer by moving requests from a FIFO deque of waiting
 * entries into an in-flight vector, and only while the in-flight count is below `open_`. Callers
 * report each request's stages in order: requestSent stamps the send time, requestOut sets a
 * deadline (only after that stamp), requestAnswered or requestTimedOut resize `open_`, and release
 * frees the slot so admitLocked can start the next entry. A timer can use nextDeadline and
 * takeOverdue to find answers that are late. All state sits under one mutex, and entries are
 * matched by record address plus request number.
 */
#include "transfer/KVSendWindow.h"

#include <algorithm>

// `limit_` is declared before `open_`, so the clamp already sees the corrected limit: limit 16
// with 40 initial slots opens 16, and 0 initial slots opens 1.
KVSendWindow::KVSendWindow(size_t limit, Clock::duration answerTarget, size_t initialOpenSlots)
    : limit_(limit == 0 ? 1 : limit),
      answerTarget_(answerTarget),
      open_(std::clamp<size_t>(initialOpenSlots, 1, limit_)) {}

size_t KVSendWindow::openSlots() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void KVSendWindow::enqueue(const KVSendFileInfoPtr& info, uint64_t request, Start start) {
    if (!info) return;
    std::lock_guard lock(mutex_);
    // A null request number matches every entry of the record, so a record sent again frees its
    // older request's slot or queue place before the new one queues.
    dropLocked(*info, nullptr);
    waiting_.push_back(Entry{info, request, std::move(start), std::nullopt, std::nullopt});
    // When a slot is free, `start` runs before enqueue returns, still holding the lock.
    admitLocked();
}

void KVSendWindow::requestSent(const KVSendFileInfo& info, uint64_t request) {
    std::lock_guard lock(mutex_);
    // Only in-flight entries are looked up, so a request that still waits or is unknown gets no
    // send time.
    if (Entry* entry = inFlightLocked(info, request)) entry->sentAt = Clock::now();
}

void KVSendWindow::requestOut(const KVSendFileInfo& info, uint64_t request, Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    // A deadline is kept only once requestSent stamped the entry, so a request never marked sent
    // can never turn up in takeOverdue.
    if (Entry* entry = inFlightLocked(info, request); entry && entry->sentAt) entry->deadline = deadline;
}

void KVSendWindow::requestAnswered(const KVSendFileInfo& info, uint64_t request) {
    std::lock_guard lock(mutex_);
    Entry* entry = inFlightLocked(info, request);
    if (!entry) return;
    // Clearing the deadline keeps takeOverdue from reporting a request that has been answered.
    entry->deadline.reset();
    // Without a send time (never stamped, already counted, or timed out) the answer leaves the
    // pace alone.
    if (!entry->sentAt) return;
    const auto now = Clock::now();
    const auto sentAt = *entry->sentAt;
    const auto delay = now - sentAt;
    entry->sentAt.reset();  // one answer per request counts
    // With a 2 s target, a 2.5 s delay halves the open slots, a 0.8 s delay (within 1 s) opens one
    // more, and a 1.5 s delay changes nothing.
    if (delay > answerTarget_) {
        closeSlotsLocked(sentAt, now);
    } else if (delay <= answerTarget_ / 2 && open_ < limit_) {
        ++open_;
        // The slot that just opened may admit a waiting entry at once.
        admitLocked();
    }
}

void KVSendWindow::requestTimedOut(const KVSendFileInfo& info, uint64_t request) {
    std::lock_guard lock(mutex_);
    Entry* entry = inFlightLocked(info, request);
    if (!entry || !entry->sentAt) return;
    closeSlotsLocked(*entry->sentAt, Clock::now());
    // Resetting the send time after halving means a late answer to this request no longer counts
    // toward the pace.
    entry->sentAt.reset();
}

std::vector<std::pair<KVSendFileInfoPtr, uint64_t>> KVSendWindow::takeOverdue(Clock::time_point now) {
    std::vector<std::pair<KVSendFileInfoPtr, uint64_t>> overdue;
    std::lock_guard lock(mutex_);
    for (auto& entry : inFlight_) {
        if (!entry.deadline || *entry.deadline > now) continue;
        // The deadline is cleared as it is taken, so the entry comes back only if requestOut sets
        // a new deadline; its send time stays, so requestTimedOut can still halve.
        entry.deadline.reset();
        overdue.emplace_back(entry.info, entry.request);
    }
    return overdue;
}

std::optional<KVSendWindow::Clock::time_point> KVSendWindow::nextDeadline() const {
    std::optional<Clock::time_point> next;
    std::lock_guard lock(mutex_);
    for (const auto& entry : inFlight_) {
        if (entry.deadline && (!next || *entry.deadline < *next)) next = entry.deadline;
    }
    return next;
}

void KVSendWindow::closeSlotsLocked(Clock::time_point sentAt, Clock::time_point now) {
    // Example: with 8 open, two requests are sent at t0 and both answer slowly; the first answer
    // halves to 4 and records t1, and the second has t0 ≤ t1, so it leaves 4.
    if (lastClosed_ && sentAt <= *lastClosed_) return;
    // Integer halving of 1 gives 0, which is raised to 1, so at least one slot always stays open.
    open_ = std::max<size_t>(1, open_ / 2);
    lastClosed_ = now;
}

void KVSendWindow::release(const KVSendFileInfo& info, uint64_t request) {
    std::lock_guard lock(mutex_);
    // Only this request number is dropped, so a late release for an older request leaves a newer
    // entry of the same record in place.
    dropLocked(info, &request);
    admitLocked();
}

std::vector<KVSendFileInfoPtr> KVSendWindow::removeWaiting(const std::function<bool(const KVSendFileInfo&)>& select) {
    std::vector<KVSendFileInfoPtr> removed;
    std::lock_guard lock(mutex_);
    // stable_partition keeps the unselected entries in front in their order and puts the selected
    // ones after `kept`, also in order, so they can be copied out and erased.
    auto kept = std::stable_partition(waiting_.begin(), waiting_.end(),
                                      [&](const Entry& entry) { return !select(*entry.info); });
    for (auto it = kept; it != waiting_.end(); ++it) removed.push_back(it->info);
    waiting_.erase(kept, waiting_.end());
    return removed;
}

bool KVSendWindow::isWaiting(const KVSendFileInfo& info, uint64_t request) const {
    std::lock_guard lock(mutex_);
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const Entry& entry) {
        return entry.info.get() == &info && entry.request == request;
    });
}

size_t KVSendWindow::inFlightCount() const {
    std::lock_guard lock(mutex_);
    return inFlight_.size();
}

size_t KVSendWindow::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

KVSendWindow::Entry* KVSendWindow::inFlightLocked(const KVSendFileInfo& info, uint64_t request) {
    auto found = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const Entry& entry) {
        return entry.info.get() == &info && entry.request == request;
    });
    // The pointer points into `inFlight_` and is valid only while the lock is held and no entry is
    // added or removed.
    return found != inFlight_.end() ? &*found : nullptr;
}

void KVSendWindow::admitLocked() {
    // Started under the lock, so that requests are handed on in the order of their turns even when two
    // threads free slots at once.
    while (inFlight_.size() < open_ && !waiting_.empty()) {
        Entry entry = std::move(waiting_.front());
        waiting_.pop_front();
        // The callable is moved out before the entry is stored, so the in-flight entry holds no
        // start function.
        const Start start = std::move(entry.start);
        entry.start = nullptr;
        // The entry counts against `open_` before `start` runs, so whatever `start` hands on can
        // be found by requestSent.
        inFlight_.push_back(std::move(entry));
        start();
    }
}

void KVSendWindow::dropLocked(const KVSendFileInfo& info, const uint64_t* onlyRequest) {
    auto matches = [&](const Entry& entry) {
        // A null `onlyRequest` matches every request of the record.
        return entry.info.get() == &info && (!onlyRequest || entry.request == *onlyRequest);
    };
    // A waiting entry that goes never starts.
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), matches), waiting_.end());
    // Nothing is admitted here; each caller runs admitLocked afterwards.
    inFlight_.erase(std::remove_if(inFlight_.begin(), inFlight_.end(), matches), inFlight_.end());
}
