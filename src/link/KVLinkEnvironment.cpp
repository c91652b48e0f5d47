/*
 * Applies development overrides from the environment to a link configuration. The five ports are
 * applied one by one in a fixed order, then the discovery address. A value that is unset or empty
 * changes nothing and logs nothing. A valid value replaces the setting and is logged. An invalid
 * one is logged through printable() and ignored, and the setting keeps its value.
 */
#include "link/KVLinkEnvironment.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/foundation/KVLog.h"

namespace {

// A value as it may appear in one log line: printable, and short.
std::string printable(const std::string& value) {
    constexpr size_t kLimit = 64;
    std::string out;
    // Any non-printing byte becomes '?', so a control character cannot break the log line.
    for (char c : value.substr(0, kLimit)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    // A 70-character value logs as its first 64 characters followed by "...".
    if (value.size() > kLimit) out += "...";
    return out;
}

std::optional<uint16_t> portFrom(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    // from_chars must use up the whole text. "80x" stops at 'x' and is refused. A leading '+', '-'
    // or space is also refused, and "0" or "70000" fall outside 1 to 65535.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < 1 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

bool isIPv4Address(const std::string& text) {
    in_addr address{};
    // inet_pton returns 1 only for a dotted IPv4 address, so a host name or an IPv6 address is
    // refused.
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

void applyPort(const KVEnvironmentLookup& lookup, const char* name, uint16_t& port) {
    const char* raw = lookup(name);
    // An unset or empty variable leaves the port as it is, with no log line.
    if (raw == nullptr || *raw == '\0') return;
    const std::string text = raw;
    if (auto value = portFrom(text)) {
        port = *value;
        KVLog("development link override: %s=%u", name, static_cast<unsigned>(port));
    } else {
        KVLog("%s=\"%s\" is not a port (1 to 65535): ignored, %u stays", name, printable(text).c_str(),
              static_cast<unsigned>(port));
    }
}

}  // namespace

KVLinkConfig KVLinkConfigApplyingEnvironment(KVLinkConfig config, const KVEnvironmentLookup& lookup) {
    // With no lookup given, the process environment is read.
    const KVEnvironmentLookup get =
        lookup ? lookup : [](const char* name) -> const char* { return std::getenv(name); };
    applyPort(get, KVDisplayUdpPortVariable, config.displayUdpPort);
    applyPort(get, KVDisplayTcpPortVariable, config.displayTcpPort);
    applyPort(get, KVAppUdpPortVariable, config.udpPort);
    applyPort(get, KVAppTcpPortVariable, config.tcpPort);
    applyPort(get, KVAppStreamPortVariable, config.streamPort);
    if (const char* raw = get(KVDiscoveryAddressVariable); raw != nullptr && *raw != '\0') {
        const std::string text = raw;
        if (isIPv4Address(text)) {
            config.broadcastAddress = text;
            KVLog("development link override: %s=%s", KVDiscoveryAddressVariable, text.c_str());
        } else {
            KVLog("%s=\"%s\" is not an IPv4 address: ignored, %s stays", KVDiscoveryAddressVariable,
                  printable(text).c_str(), config.broadcastAddress.c_str());
        }
    }
    return config;
}
