#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/net/AsyncSocket.h"

namespace platform::net {

// The connections a listening socket holds, by host, and whether one more may be held (TcpAcceptLimits).
// A listener admits each connection it accepts here before reporting it, and the connection is released
// here when it closes, so the counts are those of live descriptors. Shared by the listener and its
// connections (which may outlive it); any thread.
class TcpAcceptLedger {
public:
    void setLimits(TcpAcceptLimits limits);
    void setPreferredHosts(std::vector<std::string> hosts);

    // Counts a connection from `host` and answers true when it fits the bounds; otherwise counts a
    // refusal and answers false (`why` says which bound).
    bool admit(const std::string& host, const char** why);
    void release(const std::string& host);
    void countPause();

    size_t held() const;
    uint64_t refused() const;
    uint64_t pauses() const;

private:
    mutable std::mutex mutex_;
    TcpAcceptLimits limits_;
    std::unordered_set<std::string> preferred_;
    std::unordered_map<std::string, size_t> perHost_;
    size_t held_ = 0;
    uint64_t refused_ = 0;
    uint64_t pauses_ = 0;
};

}  // namespace platform::net
