/*
 * Checks that parseInterfaceDump turns netlink dump bytes into wireless interfaces, and that the
 * system source never lists loopback. DumpBuilder writes the bytes in kernel layout. Each message
 * gets a netlink header and a genetlink header, followed by padded attributes. A message's netlink
 * header is filled in only when the next message starts or build() is called, because its length
 * is known only then. The tests pass the bytes with kFamily and check the interfaces returned and
 * the done flag the parser sets.
 */
#include <gtest/gtest.h>

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/system/WifiNetwork.h"

namespace {

using platform::system::detail::parseInterfaceDump;

// The type stamped on interface messages and passed as the family the parser accepts; a message
// typed kFamily + 1 yields no interface.
constexpr uint16_t kFamily = 0x1c;

// Builds netlink messages the way the kernel lays them out.
class DumpBuilder {
public:
    // Starts a message of `type`; attributes follow.
    DumpBuilder& message(uint16_t type) {
        // Closes the message before this one, writing its header at start_, before start_ moves to
        // the new message.
        finish();
        start_ = bytes_.size();
        // Reserves zeroed room for both headers: NLMSG_HDRLEN is 16 and the 4-byte genlmsghdr
        // stays 4 when aligned, so 20 bytes. The genetlink header stays all zero.
        bytes_.resize(bytes_.size() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(genlmsghdr)), 0);
        type_ = type;
        return *this;
    }
    DumpBuilder& u32(uint16_t type, uint32_t value) { return attribute(type, &value, sizeof value); }
    DumpBuilder& text(uint16_t type, const std::string& value) {
        // Counts the terminating NUL: "wlan0" is a 6-byte payload, so nla_len is 10, padded to 12.
        return attribute(type, value.c_str(), value.size() + 1);
    }
    // No NUL is written, so the parser can only get the text's end from nla_len.
    DumpBuilder& raw(uint16_t type, const std::string& value) { return attribute(type, value.data(), value.size()); }
    // An attribute whose length runs past the end of its message.
    DumpBuilder& brokenAttribute() {
        // nla_len claims 200 bytes, but only this 4-byte header follows, so the attribute overruns
        // the message that finish() will close.
        nlattr header{200, NL80211_ATTR_SSID};
        append(&header, sizeof header);
        return *this;
    }
    std::vector<uint8_t> build() {
        finish();
        return bytes_;
    }

private:
    DumpBuilder& attribute(uint16_t type, const void* data, size_t length) {
        // nla_len covers header and payload but not the padding added below.
        nlattr header{static_cast<uint16_t>(NLA_HDRLEN + length), type};
        append(&header, sizeof header);
        append(data, length);
        // Zero-pads to a 4-byte boundary so the next attribute starts aligned; a u32 attribute is
        // already 8 bytes and needs none.
        bytes_.resize(NLA_ALIGN(bytes_.size()), 0);
        return *this;
    }
    void append(const void* data, size_t length) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + length);
    }
    void finish() {
        // SIZE_MAX means no message is open: the first message() call, or build() after build(),
        // writes nothing.
        if (start_ == SIZE_MAX) return;
        nlmsghdr header{};
        // The length spans both headers and the attributes, but not the padding added next; a
        // broken attribute's 200 is not counted.
        header.nlmsg_len = static_cast<uint32_t>(bytes_.size() - start_);
        header.nlmsg_type = type_;
        std::memcpy(bytes_.data() + start_, &header, sizeof header);
        // Pads the end so the next message header starts on an aligned offset.
        bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0);
        start_ = SIZE_MAX;
    }

    std::vector<uint8_t> bytes_;
    size_t start_ = SIZE_MAX;
    uint16_t type_ = 0;
};

// The third message has no IFINDEX and gives no interface; the NOOP message ends the buffer
// without marking the dump done.
TEST(WifiNetworkDump, ReadsInterfacesAndTheirNetworks) {
    const auto dump = DumpBuilder()
                          .message(kFamily)
                          .u32(NL80211_ATTR_WIPHY, 0)
                          .u32(NL80211_ATTR_IFINDEX, 3)
                          .text(NL80211_ATTR_IFNAME, "wlan0")
                          .raw(NL80211_ATTR_SSID, "ClassRoom 2")  // not NUL-terminated: raw bytes
                          .message(kFamily)
                          .u32(NL80211_ATTR_IFINDEX, 5)
                          .text(NL80211_ATTR_IFNAME, "wlan1")
                          .message(kFamily)  // a P2P device: no network interface, skipped
                          .u32(NL80211_ATTR_WIPHY, 1)
                          .message(NLMSG_NOOP)
                          .build();
    bool done = false;
    // done stays false here because neither NLMSG_DONE nor an error message appears.
    const auto interfaces = parseInterfaceDump(dump.data(), dump.size(), kFamily, done);
    EXPECT_FALSE(done);
    ASSERT_EQ(2u, interfaces.size());
    EXPECT_EQ(3u, interfaces[0].index);
    EXPECT_EQ("wlan0", interfaces[0].name);
    // The 11 raw SSID bytes come back whole, with no NUL expected.
    EXPECT_EQ(std::optional<std::string>("ClassRoom 2"), interfaces[0].ssid);
    EXPECT_EQ(5u, interfaces[1].index);
    EXPECT_EQ("wlan1", interfaces[1].name);
    EXPECT_FALSE(interfaces[1].ssid.has_value());
}

TEST(WifiNetworkDump, StopsAtTheEndAndAtBrokenInput) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t interfaces;
        bool done;
    };
    auto truncated = DumpBuilder().message(kFamily).u32(NL80211_ATTR_IFINDEX, 2).text(NL80211_ATTR_IFNAME, "wlp2s0").build();
    // The buffer now ends 4 bytes short of the message's nlmsg_len.
    truncated.resize(truncated.size() - 4);  // the message claims more than arrived
    // done is expected to be true after NLMSG_DONE, after an error message, and after a message
    // that overruns the buffer. Attributes before a broken one still make an interface. Another
    // family or an empty buffer gives nothing and leaves done false.
    const Case cases[] = {
        {"end of dump", DumpBuilder().message(kFamily).u32(NL80211_ATTR_IFINDEX, 2).text(NL80211_ATTR_IFNAME, "wlp2s0").message(NLMSG_DONE).build(), 1, true},
        {"error answer", DumpBuilder().message(NLMSG_ERROR).build(), 0, true},
        {"message longer than the buffer", truncated, 0, true},
        {"attribute longer than its message: the attributes before it count",
         DumpBuilder().message(kFamily).u32(NL80211_ATTR_IFINDEX, 2).text(NL80211_ATTR_IFNAME, "wlp2s0").brokenAttribute().build(), 1, false},
        {"other family", DumpBuilder().message(kFamily + 1).u32(NL80211_ATTR_IFINDEX, 2).text(NL80211_ATTR_IFNAME, "x").build(), 0, false},
        {"empty", {}, 0, false},
    };
    for (const auto& c : cases) {
        // A fresh flag for each case, so each expected value is checked on its own.
        bool done = false;
        const auto interfaces = parseInterfaceDump(c.bytes.data(), c.bytes.size(), kFamily, done);
        EXPECT_EQ(c.interfaces, interfaces.size()) << c.what;
        EXPECT_EQ(c.done, done) << c.what;
    }
}

TEST(WifiNetworkSystem, LoopbackIsNeverAWirelessInterface) {
    // Runs against the real system source, not built bytes.
    auto& source = platform::system::systemWifiNetworkSource();
    for (const auto& name : source.supportedInterfaces()) EXPECT_NE("lo", name);
    EXPECT_FALSE(source.currentNetworkInfo("lo").has_value());
}

}  // namespace
