/*
 * Lists the machine's wireless interfaces and the network each has joined by talking to the kernel
 * over generic netlink. Each public query goes through dumpInterfaces, which opens a fresh
 * GenericNetlink socket and first asks the controller family for the nl80211 family id. It then
 * sends one interface dump request and feeds each received datagram to parseInterfaceDump until
 * that reports the end. forEachAttribute walks the attribute lists inside both kinds of answer.
 * Nothing is kept between calls, so supportedInterfaces and currentNetworkInfo each repeat the
 * whole exchange and may see different radios.
 */
#include "platform/system/WifiNetwork.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/foundation/KVLog.h"

namespace platform::system {

namespace {

// How long one answer of the kernel may take before the radio counts as unavailable.
constexpr time_t kReceiveTimeoutSeconds = 1;
// The generic header is padded to netlink alignment, so in every message built or parsed here the
// attributes start at NLMSG_HDRLEN plus this length.
constexpr size_t kGenlHeaderLength = NLMSG_ALIGN(sizeof(genlmsghdr));

// Calls `visit(type, payload, length)` for each well-formed attribute in [data, data + length).
template <typename Visit>
void forEachAttribute(const uint8_t* data, size_t length, Visit visit) {
    size_t offset = 0;
    // The walk ends once fewer bytes than an attribute header remain, so trailing padding shorter
    // than NLA_HDRLEN is ignored.
    while (offset + NLA_HDRLEN <= length) {
        nlattr header;
        // Copying into a local reads the header from any position in the byte buffer without
        // needing the buffer to be aligned for nlattr.
        std::memcpy(&header, data + offset, sizeof header);
        // A length below the header size or reaching past the end stops the whole walk, not just
        // this attribute, because the following offsets can no longer be located.
        if (header.nla_len < NLA_HDRLEN || offset + header.nla_len > length) return;
        // Masking with NLA_TYPE_MASK drops the nested and byte-order flag bits, so callers can
        // compare against the plain attribute constants.
        visit(static_cast<uint16_t>(header.nla_type & NLA_TYPE_MASK), data + offset + NLA_HDRLEN,
              static_cast<size_t>(header.nla_len - NLA_HDRLEN));
        // The step uses the padded length. An attribute with nla_len 6 occupies 8 bytes, because
        // NLA_ALIGN rounds up to a multiple of 4.
        offset += NLA_ALIGN(header.nla_len);
    }
}

// A generic-netlink socket for one request-and-answer exchange at a time.
class GenericNetlink {
public:
    GenericNetlink() {
        // SOCK_CLOEXEC keeps this descriptor out of any program the process later execs.
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
        if (fd_ < 0) return;
        // With the receive time-out, a kernel that never answers makes receive return empty after
        // one second instead of blocking forever.
        timeval timeout{kReceiveTimeoutSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Binding with nl_pid left at zero lets the kernel choose this socket's port id.
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // On bind failure the descriptor is closed and reset to -1, so isOpen reports false and
        // the destructor does not close it a second time.
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~GenericNetlink() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is deleted so that exactly one object owns and closes the descriptor.
    GenericNetlink(const GenericNetlink&) = delete;
    GenericNetlink& operator=(const GenericNetlink&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // Sends one request: netlink header, generic header, then the given attributes.
    bool send(uint16_t type, uint16_t flags, uint8_t command, uint8_t version,
              const std::vector<uint8_t>& attributes = {}) {
        // Attributes are copied in as given, so they must already be padded. Example for the
        // family lookup: 16 header bytes + 4 generic + 12 attribute bytes gives 32.
        std::vector<uint8_t> message(NLMSG_HDRLEN + kGenlHeaderLength + attributes.size(), 0);
        nlmsghdr header{};
        header.nlmsg_len = static_cast<uint32_t>(message.size());
        header.nlmsg_type = type;
        // NLM_F_REQUEST is always set; callers add flags such as NLM_F_DUMP.
        header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
        // Each send on this socket takes the next sequence number, starting at 1.
        header.nlmsg_seq = ++sequence_;
        genlmsghdr generic{};
        generic.cmd = command;
        generic.version = version;
        std::memcpy(message.data(), &header, sizeof header);
        std::memcpy(message.data() + NLMSG_HDRLEN, &generic, sizeof generic);
        std::copy(attributes.begin(), attributes.end(), message.begin() + NLMSG_HDRLEN + kGenlHeaderLength);
        // A zeroed address with nl_pid 0 is the kernel.
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        // The send counts as successful only when the whole message leaves in one sendto.
        return ::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                        sizeof kernel) == static_cast<ssize_t>(message.size());
    }

    // Receives one datagram of answers; empty on time-out or error.
    std::vector<uint8_t> receive() {
        // One recv yields one datagram, which may carry several netlink messages; the buffer is
        // shrunk to the bytes actually received.
        std::vector<uint8_t> buffer(32768);
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            // Interrupted calls are retried. A time-out, any other error or a zero-length read all
            // give empty, which callers treat as no more answers.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return {};
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
    }

private:
    int fd_ = -1;
    uint32_t sequence_ = 0;
};

// Builds one attribute holding the text plus a terminating NUL. The zero-filled vector supplies
// both the NUL and the padding, while nla_len records the unpadded size. Example: "nl80211" gives
// 4 + 7 + 1 = 12 bytes, already aligned.
std::vector<uint8_t> stringAttribute(uint16_t type, const std::string& value) {
    const size_t length = NLA_HDRLEN + value.size() + 1;
    std::vector<uint8_t> bytes(NLA_ALIGN(length), 0);
    nlattr header{static_cast<uint16_t>(length), type};
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLA_HDRLEN, value.data(), value.size());
    return bytes;
}

// The id the kernel gave the nl80211 family; nothing when the kernel has no wireless support.
std::optional<uint16_t> resolveNl80211(GenericNetlink& link) {
    // Asks the controller family for the nl80211 family by name; this lookup is sent with version
    // 1.
    if (!link.send(GENL_ID_CTRL, 0, CTRL_CMD_GETFAMILY, 1, stringAttribute(CTRL_ATTR_FAMILY_NAME, "nl80211"))) {
        return std::nullopt;
    }
    const auto answer = link.receive();
    size_t offset = 0;
    // Only the first datagram of the answer is examined; every message inside it is walked in
    // turn.
    while (offset + NLMSG_HDRLEN <= answer.size()) {
        nlmsghdr header;
        std::memcpy(&header, answer.data() + offset, sizeof header);
        // A message length that cannot be framed stops the walk.
        if (header.nlmsg_len < NLMSG_HDRLEN || offset + header.nlmsg_len > answer.size()) break;
        // Controller replies carry type GENL_ID_CTRL. An NLMSG_ERROR reply is skipped here and
        // ends as nullopt.
        if (header.nlmsg_type == GENL_ID_CTRL && header.nlmsg_len >= NLMSG_HDRLEN + kGenlHeaderLength) {
            std::optional<uint16_t> id;
            forEachAttribute(answer.data() + offset + NLMSG_HDRLEN + kGenlHeaderLength,
                             header.nlmsg_len - NLMSG_HDRLEN - kGenlHeaderLength,
                             [&](uint16_t type, const uint8_t* payload, size_t length) {
                                 // The family id attribute is a 16-bit value; a shorter payload is
                                 // ignored.
                                 if (type == CTRL_ATTR_FAMILY_ID && length >= sizeof(uint16_t)) {
                                     uint16_t value;
                                     std::memcpy(&value, payload, sizeof value);
                                     id = value;
                                 }
                             });
            // The first message that carries an id wins.
            if (id) return id;
        }
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    return std::nullopt;  // an error answer (ENOENT): no nl80211
}

// Returns empty when the socket cannot be opened, nl80211 is missing, or the dump request cannot
// be sent.
std::vector<detail::WirelessInterface> dumpInterfaces() {
    GenericNetlink link;
    if (!link.isOpen()) return {};
    const auto family = resolveNl80211(link);
    if (!family) return {};
    // NLM_F_DUMP asks for every interface. The answer may span several messages and several
    // datagrams.
    if (!link.send(*family, NLM_F_DUMP, NL80211_CMD_GET_INTERFACE, 0)) return {};
    std::vector<detail::WirelessInterface> interfaces;
    bool done = false;
    while (!done) {
        const auto answer = link.receive();
        // A time-out before the end marker ends the loop and keeps the interfaces collected so
        // far.
        if (answer.empty()) break;
        auto part = detail::parseInterfaceDump(answer.data(), answer.size(), *family, done);
        interfaces.insert(interfaces.end(), part.begin(), part.end());
    }
    // Sorting by interface index gives a stable order; interfaces with equal indices keep the
    // kernel's order.
    std::stable_sort(interfaces.begin(), interfaces.end(),
                     [](const auto& a, const auto& b) { return a.index < b.index; });
    return interfaces;
}

}  // namespace

namespace detail {

std::vector<WirelessInterface> parseInterfaceDump(const uint8_t* data, size_t length, uint16_t familyId,
                                                  bool& done) {
    std::vector<WirelessInterface> interfaces;
    size_t offset = 0;
    while (offset + NLMSG_HDRLEN <= length) {
        nlmsghdr header;
        std::memcpy(&header, data + offset, sizeof header);
        if (header.nlmsg_len < NLMSG_HDRLEN || offset + header.nlmsg_len > length) {
            done = true;  // a broken answer ends the dump rather than looping on it
            break;
        }
        // DONE or ERROR only sets the flag; any messages after it in the same buffer are still
        // walked.
        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
            done = true;
        } else if (header.nlmsg_type == familyId && header.nlmsg_len >= NLMSG_HDRLEN + kGenlHeaderLength) {
            WirelessInterface interface;
            bool hasIndex = false;
            forEachAttribute(data + offset + NLMSG_HDRLEN + kGenlHeaderLength,
                             header.nlmsg_len - NLMSG_HDRLEN - kGenlHeaderLength,
                             [&](uint16_t type, const uint8_t* payload, size_t size) {
                                 // The index is a 32-bit attribute; a shorter payload leaves
                                 // hasIndex false.
                                 if (type == NL80211_ATTR_IFINDEX && size >= sizeof(uint32_t)) {
                                     std::memcpy(&interface.index, payload, sizeof(uint32_t));
                                     hasIndex = true;
                                 } else if (type == NL80211_ATTR_IFNAME && size > 0) {
                                     // NUL-terminated text
                                     interface.name.assign(reinterpret_cast<const char*>(payload),
                                                           strnlen(reinterpret_cast<const char*>(payload), size));
                                 } else if (type == NL80211_ATTR_SSID && size > 0) {
                                     // The SSID is taken as raw bytes of the given length, not as
                                     // NUL-terminated text, so it may contain any byte.
                                     interface.ssid.emplace(reinterpret_cast<const char*>(payload), size);
                                 }
                             });
            // Wireless devices without a network interface (P2P device) have no index or name.
            if (hasIndex && !interface.name.empty()) interfaces.push_back(std::move(interface));
        }
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    return interfaces;
}

}  // namespace detail

// Every call runs a full dump, so the names come back in interface index order.
std::vector<std::string> SystemWifiNetworkSource::supportedInterfaces() {
    std::vector<std::string> names;
    for (auto& interface : dumpInterfaces()) names.push_back(std::move(interface.name));
    return names;
}

std::optional<WifiNetworkSource::NetworkInfo> SystemWifiNetworkSource::currentNetworkInfo(
    const std::string& interfaceName) {
    // Every call runs a fresh dump and takes the first interface with a matching name. A missing
    // SSID attribute gives an empty map; no match or a failed dump gives nullopt.
    for (const auto& interface : dumpInterfaces()) {
        if (interface.name != interfaceName) continue;
        NetworkInfo info;
        if (interface.ssid) info["SSID"] = *interface.ssid;
        return info;
    }
    return std::nullopt;
}

WifiNetworkSource& systemWifiNetworkSource() {
    // The function-local static is constructed on first use, and the language makes that
    // initialisation happen once even across threads.
    static SystemWifiNetworkSource source;
    return source;
}

}  // namespace platform::system
