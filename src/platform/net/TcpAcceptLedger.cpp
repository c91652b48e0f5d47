/*
 * Counts the connections held, in total and per host, under one mutex; callers ask admit before
 * keeping a connection and must call release with the same host when it ends, while refusals and
 * pauses are tallied.
 */
#include "platform/net/TcpAcceptLedger.h"

namespace platform::net {

void TcpAcceptLedger::setLimits(TcpAcceptLimits limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

void TcpAcceptLedger::setPreferredHosts(std::vector<std::string> hosts) {
    std::lock_guard lock(mutex_);
    preferred_ = std::unordered_set<std::string>(hosts.begin(), hosts.end());
}

bool TcpAcceptLedger::admit(const std::string& host, const char** why) {
    std::lock_guard lock(mutex_);
    const char* refusal = nullptr;
    // operator[] adds a zero entry for an unseen host, erased again below if it is refused.
    auto& fromHost = perHost_[host];
    // Preferred hosts face only maxWithPreferred. Past maxConnections, others holding one are
    // refused, while newcomers pass until maxWithNewcomer: with 10 and 12 and 10 held, a new host
    // gets in.
    if (preferred_.count(host) != 0) {
        if (held_ >= limits_.maxWithPreferred) refusal = "too many connections";
    } else if (held_ >= limits_.maxConnections && (fromHost != 0 || held_ >= limits_.maxWithNewcomer)) {
        refusal = "too many connections";
    } else if (fromHost >= limits_.maxPerHost) {
        refusal = "too many connections from that host";
    }
    if (refusal) {
        if (fromHost == 0) perHost_.erase(host);
        ++refused_;
        if (why) *why = refusal;
        return false;
    }
    ++fromHost;
    ++held_;
    return true;
}

void TcpAcceptLedger::release(const std::string& host) {
    std::lock_guard lock(mutex_);
    auto found = perHost_.find(host);
    // An unknown host was never admitted, so held_ stays as it is.
    if (found == perHost_.end()) return;
    if (--found->second == 0) perHost_.erase(found);
    --held_;
}

void TcpAcceptLedger::countPause() {
    std::lock_guard lock(mutex_);
    ++pauses_;
}

size_t TcpAcceptLedger::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

uint64_t TcpAcceptLedger::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

uint64_t TcpAcceptLedger::pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

}  // namespace platform::net
