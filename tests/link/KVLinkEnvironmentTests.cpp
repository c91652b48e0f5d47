// The development link override: environment settings that point the app at a simulated display.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "link/KVLinkEnvironment.h"

namespace {

struct Applied {
    KVLinkConfig config;
    std::string log;
};

Applied apply(const std::map<std::string, std::string>& environment) {
    testing::internal::CaptureStderr();
    Applied out;
    out.config = KVLinkConfigApplyingEnvironment(KVLinkConfig(), [&](const char* name) -> const char* {
        auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    });
    out.log = testing::internal::GetCapturedStderr();
    return out;
}

}  // namespace

TEST(KVLinkEnvironment, UnsetOrEmptyChangesNothingAndLogsNothing) {
    for (const auto& environment : {std::map<std::string, std::string>{},
                                    {{KVDisplayUdpPortVariable, ""}, {KVDiscoveryAddressVariable, ""}}}) {
        const auto applied = apply(environment);
        EXPECT_EQ(applied.config.displayUdpPort, 7990);
        EXPECT_EQ(applied.config.displayTcpPort, 7991);
        EXPECT_EQ(applied.config.broadcastAddress, "255.255.255.255");
        EXPECT_EQ(applied.log, "");
    }
}

TEST(KVLinkEnvironment, GoodValuesMoveTheDisplaysPortsAndDiscoveryAndAreLogged) {
    const auto applied = apply({{KVDisplayUdpPortVariable, "17990"},
                                {KVDisplayTcpPortVariable, "65535"},
                                {KVDiscoveryAddressVariable, "127.0.0.1"}});
    EXPECT_EQ(applied.config.displayUdpPort, 17990);
    EXPECT_EQ(applied.config.displayTcpPort, 65535);
    EXPECT_EQ(applied.config.broadcastAddress, "127.0.0.1");
    // The app's own ports are not the environment's business.
    EXPECT_EQ(applied.config.udpPort, 7990);
    EXPECT_EQ(applied.config.tcpPort, 7991);
    EXPECT_EQ(applied.config.streamPort, 7993);
    EXPECT_NE(applied.log.find("development link override: KAVELIN_DISPLAY_UDP_PORT=17990"),
              std::string::npos);
    EXPECT_NE(applied.log.find("development link override: KAVELIN_DISCOVERY_ADDRESS=127.0.0.1"),
              std::string::npos);
}

TEST(KVLinkEnvironment, BadPortsAreRefusedWithALineAndTheDefaultStays) {
    for (const char* bad :
         {"0", "65536", "-1", "+80", " 80", "80 ", "12x", "0x50", "99999999999999999999", "abc"}) {
        SCOPED_TRACE(bad);
        const auto applied = apply({{KVDisplayTcpPortVariable, bad}});
        EXPECT_EQ(applied.config.displayTcpPort, 7991);
        EXPECT_NE(applied.log.find("KAVELIN_DISPLAY_TCP_PORT=\""), std::string::npos) << applied.log;
        EXPECT_NE(applied.log.find("is not a port (1 to 65535): ignored, 7991 stays"), std::string::npos);
    }
}

TEST(KVLinkEnvironment, BadDiscoveryAddressesAreRefusedAndTheBroadcastStays) {
    for (const char* bad : {"localhost", "1.2.3", "256.0.0.1", "127.0.0.1 ", "::1", "10.0.0.1/8"}) {
        SCOPED_TRACE(bad);
        const auto applied = apply({{KVDiscoveryAddressVariable, bad}});
        EXPECT_EQ(applied.config.broadcastAddress, "255.255.255.255");
        EXPECT_NE(applied.log.find("is not an IPv4 address: ignored, 255.255.255.255 stays"),
                  std::string::npos);
    }
}

TEST(KVLinkEnvironment, ARefusedValueIsLoggedOnOneShortPrintableLine) {
    const auto applied = apply({{KVDiscoveryAddressVariable, "1.2.3.4\n" + std::string(200, 'x')}});
    EXPECT_EQ(applied.config.broadcastAddress, "255.255.255.255");
    ASSERT_FALSE(applied.log.empty());
    EXPECT_EQ(applied.log.find('\n'), applied.log.size() - 1) << applied.log;
    EXPECT_NE(applied.log.find("1.2.3.4?xxx"), std::string::npos);
    EXPECT_LT(applied.log.size(), 250u);
}
