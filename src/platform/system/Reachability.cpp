#include "platform/system/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/foundation/KVLog.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform::system {

std::vector<InterfaceAddress> currentInterfaceAddresses() {
    std::vector<InterfaceAddress> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        KVLog("getifaddrs error: %s(errno: %d)", std::strerror(errno), errno);
        return result;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        InterfaceAddress address;
        address.name = entry->ifa_name ? entry->ifa_name : "";
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            sockaddr_in in{};
            std::memcpy(&in, entry->ifa_addr, sizeof in);
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) != nullptr) address.ipv4 = text;
            if ((entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr != nullptr &&
                entry->ifa_broadaddr->sa_family == AF_INET) {
                std::memcpy(&in, entry->ifa_broadaddr, sizeof in);
                if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) != nullptr) address.ipv4Broadcast = text;
            }
        }
        result.push_back(std::move(address));
    }
    freeifaddrs(list);
    return result;
}

bool isLocalLinkReachable(const std::vector<InterfaceAddress>& addresses) {
    return std::any_of(addresses.begin(), addresses.end(), [](const InterfaceAddress& a) {
        return a.up && !a.loopback && a.ipv4.has_value();
    });
}

namespace {
// The usable interfaces and their IPv4 addresses, in a form that compares equal when nothing changed.
std::vector<std::string> signatureOf(const std::vector<InterfaceAddress>& addresses) {
    std::vector<std::string> usable;
    for (const auto& a : addresses) {
        if (a.up && !a.loopback && a.ipv4) usable.push_back(a.name + " " + *a.ipv4);
    }
    std::sort(usable.begin(), usable.end());
    return usable;
}
}  // namespace

namespace detail {
// The route socket and what was last seen. Its descriptor is touched only on the run loop; it does not
// refer back to the notifier, which may be gone by the time a wait completes.
struct ReachabilityWatcher : std::enable_shared_from_this<ReachabilityWatcher> {
    ReachabilityWatcher(asio::io_context& io, int fd, Reachability::AddressLister lister,
                        std::vector<std::string> seen)
        : descriptor(io, fd), lister(std::move(lister)), lastSignature(std::move(seen)) {}

    // Waits for the next batch of route messages; runs on the run loop.
    void wait() {
        descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                              [self = shared_from_this()](const std::error_code& error) {
                                  if (error || !self->active) return;
                                  self->readAndCompare();
                                  if (self->active) self->wait();
                              });
    }

    void readAndCompare() {
        // Drain what the kernel queued; the contents do not matter, only the state afterwards.
        std::array<char, 8192> buffer;
        for (;;) {
            const ssize_t n = ::recv(descriptor.native_handle(), buffer.data(), buffer.size(), 0);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            break;  // EAGAIN: drained; ENOBUFS: messages were lost, the state read below is still true
        }
        auto now = signatureOf(lister());
        if (now == lastSignature) return;
        lastSignature = std::move(now);
        platform::foundation::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification);
    }

    asio::posix::stream_descriptor descriptor;
    Reachability::AddressLister lister;
    std::vector<std::string> lastSignature;
    std::atomic<bool> active{true};
};
}  // namespace detail

Reachability& Reachability::localWiFi() {
    static Reachability* instance = new Reachability();  // lives as long as the process
    return *instance;
}

Reachability::Reachability(AddressLister lister, platform::foundation::RunLoop& loop)
    : lister_(std::move(lister)), loop_(loop) {}

Reachability::~Reachability() { stop(); }

bool Reachability::start() {
    std::lock_guard lock(mutex_);
    if (watcher_) return true;

    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        KVLog("reachability: route socket error: %s(errno: %d)", std::strerror(errno), errno);
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        KVLog("reachability: route socket bind error: %s(errno: %d)", std::strerror(errno), errno);
        ::close(fd);
        return false;
    }

    // What is usable now is the baseline; only later changes are announced.
    auto watcher = std::make_shared<detail::ReachabilityWatcher>(loop_.context(), fd, lister_,
                                                                 signatureOf(lister_()));
    watcher_ = watcher;
    asio::post(loop_.context(), [watcher] {
        if (watcher->active) watcher->wait();
    });
    return true;
}

void Reachability::stop() {
    std::shared_ptr<detail::ReachabilityWatcher> watcher;
    {
        std::lock_guard lock(mutex_);
        watcher = std::move(watcher_);
        watcher_.reset();
    }
    if (!watcher) return;
    watcher->active = false;
    // The descriptor belongs to the run loop; close it there.
    asio::post(loop_.context(), [watcher] {
        std::error_code ignored;
        watcher->descriptor.close(ignored);
    });
}

bool Reachability::isRunning() const {
    std::lock_guard lock(mutex_);
    return watcher_ != nullptr;
}

bool Reachability::isReachableViaWiFi() const { return isLocalLinkReachable(lister_()); }

}  // namespace platform::system
