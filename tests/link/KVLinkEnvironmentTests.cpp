// The development link override: environment settings that point the app at a simulated display.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "link/KVLinkEnvironment.h"

namespace {

// What one call of apply leaves behind: the config after the environment was applied, and
// everything written to stderr during that call.
struct Applied {
    KVLinkConfig config;
    std::string log;
};

// Applies the map to a default KVLinkConfig through a lookup that returns nullptr for any name the
// map lacks and a pointer into the map's own string otherwise. The pointers stay valid because the
// map outlives the call. Stderr is captured only around the call, so log holds its lines alone.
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

// The port settings: the display's ports, where requests go, and the app's own, where it listens; each
// with a good value for it.
struct PortSetting {
    const char* variable;
    // A pointer to member, so one loop can read and compare any of the five ports on any config.
    uint16_t KVLinkConfig::*port;
    uint16_t good;
};
// 65535 and 1 are the two ends of the range that the refusal message names, so both edges must be
// accepted.
constexpr PortSetting kPortSettings[] = {
    {KVDisplayUdpPortVariable, &KVLinkConfig::displayUdpPort, 17990},
    {KVDisplayTcpPortVariable, &KVLinkConfig::displayTcpPort, 65535},
    {KVAppUdpPortVariable, &KVLinkConfig::udpPort, 27990},
    {KVAppTcpPortVariable, &KVLinkConfig::tcpPort, 27991},
    {KVAppStreamPortVariable, &KVLinkConfig::streamPort, 1},
};

}  // namespace

TEST(KVLinkEnvironment, UnsetOrEmptyChangesNothingAndLogsNothing) {
    // An unset variable and one set to the empty string must act alike: both environments keep
    // every default and write nothing.
    for (const auto& environment : {std::map<std::string, std::string>{},
                                    {{KVDisplayUdpPortVariable, ""}, {KVDiscoveryAddressVariable, ""}}}) {
        const auto applied = apply(environment);
        EXPECT_EQ(applied.config.displayUdpPort, 7990);
        EXPECT_EQ(applied.config.displayTcpPort, 7991);
        EXPECT_EQ(applied.config.broadcastAddress, "255.255.255.255");
        EXPECT_EQ(applied.log, "");
    }
}

TEST(KVLinkEnvironment, EachPortSettingMovesItsOwnPortOnlyAndIsLogged) {
    for (const PortSetting& setting : kPortSettings) {
        SCOPED_TRACE(setting.variable);
        const std::string value = std::to_string(setting.good);
        const auto applied = apply({{setting.variable, value}});
        for (const PortSetting& other : kPortSettings) {
            // Each port is compared with a fresh default config unless it is the one set, so a
            // setting that also moved another port fails here.
            EXPECT_EQ(applied.config.*other.port,
                      other.port == setting.port ? setting.good : KVLinkConfig().*other.port);
        }
        // An accepted value is logged as NAME=value on a line of its own.
        EXPECT_NE(applied.log.find(std::string("development link override: ") + setting.variable + "=" +
                                   value + "\n"),
                  std::string::npos)
            << applied.log;
    }
}

TEST(KVLinkEnvironment, AGoodDiscoveryAddressMovesDiscoveryAndIsLogged) {
    const auto applied = apply({{KVDiscoveryAddressVariable, "127.0.0.1"}});
    EXPECT_EQ(applied.config.broadcastAddress, "127.0.0.1");
    EXPECT_NE(applied.log.find("development link override: KAVELIN_DISCOVERY_ADDRESS=127.0.0.1"),
              std::string::npos);
}

TEST(KVLinkEnvironment, BadPortsAreRefusedWithALineAndTheDefaultStays) {
    for (const PortSetting& setting : kPortSettings) {
        // The default as decimal text, since the refusal line must quote it.
        const std::string stays = std::to_string(KVLinkConfig().*setting.port);
        for (const char* bad :
             {"0", "65536", "-1", "+80", " 80", "80 ", "12x", "0x50", "99999999999999999999", "abc"}) {
            SCOPED_TRACE(std::string(setting.variable) + "=" + bad);
            const auto applied = apply({{setting.variable, bad}});
            EXPECT_EQ(applied.config.*setting.port, KVLinkConfig().*setting.port);
            // The refused value appears in quotes right after the variable's name.
            EXPECT_NE(applied.log.find(std::string(setting.variable) + "=\""), std::string::npos)
                << applied.log;
            EXPECT_NE(applied.log.find("is not a port (1 to 65535): ignored, " + stays + " stays"),
                      std::string::npos)
                << applied.log;
        }
    }
}

TEST(KVLinkEnvironment, BadDiscoveryAddressesAreRefusedAndTheBroadcastStays) {
    // A host name, too few parts, a part over 255, a trailing space, an IPv6 address and a prefix
    // length are all refused.
    for (const char* bad : {"localhost", "1.2.3", "256.0.0.1", "127.0.0.1 ", "::1", "10.0.0.1/8"}) {
        SCOPED_TRACE(bad);
        const auto applied = apply({{KVDiscoveryAddressVariable, bad}});
        EXPECT_EQ(applied.config.broadcastAddress, "255.255.255.255");
        EXPECT_NE(applied.log.find("is not an IPv4 address: ignored, 255.255.255.255 stays"),
                  std::string::npos);
    }
}

TEST(KVLinkEnvironment, ARefusedValueIsLoggedOnOneShortPrintableLine) {
    // A newline followed by 200 more characters: the log must stay one line ending in its only
    // newline, show the newline as '?', and cut the value so the whole line stays under 250
    // characters.
    const auto applied = apply({{KVDiscoveryAddressVariable, "1.2.3.4\n" + std::string(200, 'x')}});
    EXPECT_EQ(applied.config.broadcastAddress, "255.255.255.255");
    ASSERT_FALSE(applied.log.empty());
    EXPECT_EQ(applied.log.find('\n'), applied.log.size() - 1) << applied.log;
    EXPECT_NE(applied.log.find("1.2.3.4?xxx"), std::string::npos);
    EXPECT_LT(applied.log.size(), 250u);
}
