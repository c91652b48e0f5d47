/*
 * Checks the isLocalLinkReachable rule on hand-made interface lists and on this machine's real
 * list. It then runs a Reachability notifier inside a forked child that has a fresh network
 * namespace of its own. There the test creates a virtual Ethernet link through a route socket and
 * changes addresses and up flags with ioctl. Its own RouteListener confirms that each route
 * message has gone out before the test checks the notifier. Posts are expected on the loop's
 * thread, and only for changes that alter the usable interfaces; the test is skipped when the
 * machine refuses the namespace or the link.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Reachability.h"

namespace {

using platform::system::InterfaceAddress;
using platform::system::isLocalLinkReachable;

// wifiDown differs from wifi only in the first flag, loopback in the second flag and its address,
// and wifiIPv6Only in having no IPv4 address; one usable entry is enough, wherever it sits in the
// list.
TEST(Reachability, LocalLinkNeedsANonLoopbackInterfaceUpWithAnIPv4Address) {
    const InterfaceAddress loopback{"lo", true, true, "127.0.0.1"};
    const InterfaceAddress wifi{"wlan0", true, false, "192.168.1.20"};
    const InterfaceAddress wifiDown{"wlan0", false, false, "192.168.1.20"};
    const InterfaceAddress wifiIPv6Only{"wlan0", true, false, std::nullopt};
    struct Case {
        const char* what;
        std::vector<InterfaceAddress> addresses;
        bool reachable;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"loopback only", {loopback}, false},
        {"interface down", {loopback, wifiDown}, false},
        {"IPv6 only", {loopback, wifiIPv6Only}, false},
        {"up with IPv4", {loopback, wifi}, true},
        {"IPv6 entry first, IPv4 entry later", {wifiIPv6Only, loopback, wifi}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.reachable, isLocalLinkReachable(c.addresses)) << c.what;
}

TEST(Reachability, ThisMachinesLoopbackIsListedAndDoesNotCount) {
    const auto addresses = platform::system::currentInterfaceAddresses();
    std::vector<InterfaceAddress> loopbackOnly;
    std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(loopbackOnly),
                 [](const InterfaceAddress& a) { return a.loopback; });
    ASSERT_FALSE(loopbackOnly.empty());
    EXPECT_TRUE(std::any_of(loopbackOnly.begin(), loopbackOnly.end(),
                            [](const InterfaceAddress& a) { return a.ipv4 == std::optional<std::string>("127.0.0.1"); }));
    EXPECT_FALSE(isLocalLinkReachable(loopbackOnly));
}

// --- In a network namespace of the test's own, where the test decides which interfaces exist.

#define CHILD_CHECK(condition)                                                         \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                                  \
        }                                                                              \
    } while (0)

// Exit status the child uses to say the namespace or the virtual link could not be made; any other
// status is the body's own result.
constexpr int kNoNamespace = 77;

// Runs `body` in a child process inside a fresh network namespace (only a loopback interface, down);
// answers its exit status, or nothing when this machine does not let the test make a namespace.
std::optional<int> runInOwnNetworkNamespace(const std::function<int()>& body) {
    // Flushing before fork keeps output buffered in the parent from being written a second time by
    // the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Plain unshare needs privilege, so the fallback creates a user namespace together with
        // the network one; _exit keeps the child out of the parent's test framework teardown.
        if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which the test reports as a failure, not a skip.
    if (!WIFEXITED(status)) return -1;
    if (WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
    return WEXITSTATUS(status);
}

bool setInterfaceUp(const char* name, bool up) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // At most IFNAMSIZ-1 bytes go into the zeroed request, so the name stays NUL-terminated.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    // The current flags are read first so that writing them back changes only IFF_UP; if the read
    // fails, the write is skipped.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    }
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

bool setIPv4Address(const char* name, const char* address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &in.sin_addr);
    std::memcpy(&request.ifr_addr, &in, sizeof in);
    // SIOCSIFADDR sets the interface's IPv4 address from the sockaddr_in copied into ifr_addr.
    const bool ok = ::ioctl(fd, SIOCSIFADDR, &request) == 0;
    ::close(fd);
    return ok;
}

// A virtual Ethernet pair (its peer gets a name from the kernel), made through a route socket.
bool createVirtualEthernet(const char* name) {
    // The message starts with room for the netlink header and the ifinfomsg, which are filled in
    // last, once the full length is known; attributes are appended after them.
    std::vector<uint8_t> message(NLMSG_SPACE(sizeof(ifinfomsg)), 0);
    auto addAttribute = [&](uint16_t type, const void* data, size_t length) {
        // Appends one rtattr padded to RTA_SPACE and returns its offset, so a nested attribute's
        // length can be patched after its children are added.
        const size_t at = message.size();
        message.resize(at + RTA_SPACE(length), 0);
        rtattr header{static_cast<unsigned short>(RTA_LENGTH(length)), type};
        std::memcpy(message.data() + at, &header, sizeof header);
        if (length > 0) std::memcpy(message.data() + at + RTA_LENGTH(0), data, length);
        return at;
    };
    addAttribute(IFLA_IFNAME, name, std::strlen(name) + 1);
    const size_t linkInfo = addAttribute(IFLA_LINKINFO, nullptr, 0);
    addAttribute(IFLA_INFO_KIND, "veth", 5);
    // rta_len is the first field of rtattr, so the copy below patches LINKINFO's length; for
    // example, "veth" with its NUL is 5 bytes, RTA_SPACE(5) is 12, and the 4-byte LINKINFO header
    // plus 12 gives 16.
    const auto linkInfoLength = static_cast<unsigned short>(message.size() - linkInfo);
    std::memcpy(message.data() + linkInfo, &linkInfoLength, sizeof linkInfoLength);

    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(message.size());
    header.nlmsg_type = RTM_NEWLINK;
    // With EXCL the request fails if the name already exists, and ACK makes the kernel answer with
    // an nlmsgerr whose error is 0 on success.
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    header.nlmsg_seq = 1;
    std::memcpy(message.data(), &header, sizeof header);
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    std::memcpy(message.data() + NLMSG_HDRLEN, &info, sizeof info);

    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ok = ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
              static_cast<ssize_t>(message.size());
    uint8_t answer[4096];
    const ssize_t n = ok ? ::recv(fd, answer, sizeof answer, 0) : -1;
    ::close(fd);
    // An answer too short to hold a header and an nlmsgerr counts as failure; otherwise the error
    // field decides.
    if (n < static_cast<ssize_t>(NLMSG_HDRLEN + sizeof(nlmsgerr))) return false;
    nlmsgerr error{};
    std::memcpy(&error, answer + NLMSG_HDRLEN, sizeof error);
    return error.error == 0;
}

// A route socket of the test's own: once it has heard of a change, so has the notifier's, since the
// kernel hands each message to every listener at once.
class RouteListener {
public:
    // Joining the link and IPv4 address groups hears interface and address changes; the socket is
    // non-blocking, so the drain loop stops as soon as the queue is empty.
    RouteListener() {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~RouteListener() { ::close(fd_); }
    // Waits for the next route message (at most `timeoutMs`) and reads what is queued.
    bool heardChange(int timeoutMs = 5000) {
        pollfd entry{fd_, POLLIN, 0};
        // Anything other than one ready descriptor, including a timeout, means no change was
        // heard.
        if (::poll(&entry, 1, timeoutMs) != 1) return false;
        uint8_t buffer[8192];
        // Reading everything queued makes the next call wait for a message that arrives after this
        // point.
        while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
        }
        return true;
    }

private:
    int fd_ = -1;
};

TEST(Reachability, FollowsTheLinkInANetworkNamespace) {
    const auto status = runInOwnNetworkNamespace([]() -> int {
        using platform::foundation::NotificationCenter;
        using platform::foundation::RunLoop;
        using platform::system::kReachabilityChangedNotification;

        // The notifier posts on the default center through this loop; the observer counts the
        // posts and records whether each one ran on the loop's thread.
        RunLoop loop;
        int notifications = 0;
        bool onLoopThread = true;
        auto token = NotificationCenter::defaultCenter().addObserver(
            kReachabilityChangedNotification, [&](const platform::foundation::Notification&) {
                ++notifications;
                onLoopThread = onLoopThread && loop.isCurrent();
            });
        // Before start(), isReachableViaWiFi() already answers from the current interface list.
        platform::system::Reachability reachability(platform::system::currentInterfaceAddresses, loop);

        CHILD_CHECK(!reachability.isReachableViaWiFi());  // loopback only, down
        CHILD_CHECK(setInterfaceUp("lo", true));
        CHILD_CHECK(!reachability.isReachableViaWiFi());  // loopback only, up with 127.0.0.1

        RouteListener routes;
        CHILD_CHECK(reachability.start());
        CHILD_CHECK(reachability.start());  // a second start changes nothing
        loop.drain();
        // Route messages that leave the usable interfaces as they were announce nothing: a new link,
        // an address on it while it is down, the loopback going down and up. Each is let through the
        // notifier before the next.
        if (!createVirtualEthernet("kvt0")) return kNoNamespace;  // no virtual Ethernet on this kernel
        const std::function<bool()> harmless[] = {
            [] { return setIPv4Address("kvt0", "10.77.0.1"); },
            [] { return setInterfaceUp("lo", false); },
            [] { return setInterfaceUp("lo", true); },
        };
        // Waits for the route message about the new link before the first harmless change is made.
        CHILD_CHECK(routes.heardChange());
        for (const auto& change : harmless) {
            loop.drain();
            CHILD_CHECK(change());
            CHILD_CHECK(routes.heardChange());
        }
        // None of those changes left an interface that is up, not loopback and has an IPv4
        // address, so no post is expected.
        loop.drain();
        loop.drain();
        CHILD_CHECK(notifications == 0);
        CHILD_CHECK(!reachability.isReachableViaWiFi());

        CHILD_CHECK(setInterfaceUp("kvt0", true));
        CHILD_CHECK(loop.runUntil([&] { return notifications >= 1; }, platform::foundation::Seconds(10)));
        CHILD_CHECK(notifications == 1);
        CHILD_CHECK(reachability.isReachableViaWiFi());

        // The link stays usable while its address changes, which still counts as a change and
        // gives a second post.
        CHILD_CHECK(setIPv4Address("kvt0", "10.77.0.2"));  // another network on the same link
        CHILD_CHECK(loop.runUntil([&] { return notifications >= 2; }, platform::foundation::Seconds(10)));

        // Taking kvt0 down leaves only loopback, which gives a third post and no reachability.
        CHILD_CHECK(setInterfaceUp("kvt0", false));
        CHILD_CHECK(loop.runUntil([&] { return notifications >= 3; }, platform::foundation::Seconds(10)));
        CHILD_CHECK(!reachability.isReachableViaWiFi());
        CHILD_CHECK(onLoopThread);

        // After stop(), the notifier must report that it is not running; the last drain runs any
        // work still queued before the child exits.
        reachability.stop();
        CHILD_CHECK(!reachability.isRunning());
        loop.drain();
        return 0;
    });
    // nullopt comes from either a refused namespace or a failed virtual link and skips the test;
    // any other status must be 0.
    if (!status) GTEST_SKIP() << "this machine does not let the test make a network namespace with a virtual link";
    EXPECT_EQ(0, *status);
}

}  // namespace
