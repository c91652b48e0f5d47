#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace platform::system {

namespace detail {
struct ReachabilityWatcher;
}

// Posted on the notifier's run loop (the main one unless told otherwise) when the local link changes:
// an interface that carries an IPv4 address came up, went down or changed its address. No sender, no
// user information.
inline constexpr const char* kReachabilityChangedNotification = "ReachabilityChangedNotification";

// One address of one network interface, as the system reports it now.
struct InterfaceAddress {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::optional<std::string> ipv4;  // dotted text; empty for other address families
    std::optional<std::string> ipv4Broadcast;  // the IPv4 network's broadcast address, when it has one
};

// Every address of every interface (getifaddrs).
std::vector<InterfaceAddress> currentInterfaceAddresses();

// The local link is reachable when an interface other than loopback is up and has an IPv4 address.
bool isLocalLinkReachable(const std::vector<InterfaceAddress>& addresses);

// The notifier for the local Wi-Fi link: start and stop it, ask whether the link is reachable now, and
// hear of changes through kReachabilityChangedNotification. Changes come from a netlink route socket
// (links and IPv4 addresses) read on the run loop; a burst of kernel messages that leaves the set of
// usable interfaces as it was posts nothing.
class Reachability {
public:
    using AddressLister = std::function<std::vector<InterfaceAddress>()>;

    // The process-wide notifier that the app delegate starts and the screens ask.
    static Reachability& localWiFi();

    explicit Reachability(AddressLister lister = currentInterfaceAddresses,
                          platform::foundation::RunLoop& loop = platform::foundation::RunLoop::main());
    virtual ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // Begins watching for changes; false when the route socket cannot be opened. Starting a started
    // notifier does nothing and answers true. Callable from any thread.
    virtual bool start();
    virtual void stop();
    virtual bool isRunning() const;

    // Asked of the system at the moment of the call; does not need start().
    virtual bool isReachableViaWiFi() const;

private:
    AddressLister lister_;
    platform::foundation::RunLoop& loop_;
    mutable std::mutex mutex_;
    std::shared_ptr<detail::ReachabilityWatcher> watcher_;
};

}  // namespace platform::system
