#pragma once

#include <functional>

#include "link/KVLinkConfig.h"

// Development settings that let the app reach a simulated display on the same host, whose ports must
// differ from the app's own: where the display listens, and where discovery requests go. Unset (or set
// to nothing) they change nothing; the defaults are what a real display speaks.
inline constexpr const char* KVDisplayUdpPortVariable = "KAVELIN_DISPLAY_UDP_PORT";
inline constexpr const char* KVDisplayTcpPortVariable = "KAVELIN_DISPLAY_TCP_PORT";
inline constexpr const char* KVDiscoveryAddressVariable = "KAVELIN_DISCOVERY_ADDRESS";
// Development settings that move the app's own ports, so that it can run beside something that holds
// the real ones (another instance, a test run): where it takes datagrams, frames and the screen stream.
// A display reaches it there only when told so.
inline constexpr const char* KVAppUdpPortVariable = "KAVELIN_APP_UDP_PORT";
inline constexpr const char* KVAppTcpPortVariable = "KAVELIN_APP_TCP_PORT";
inline constexpr const char* KVAppStreamPortVariable = "KAVELIN_APP_STREAM_PORT";

// Reads one environment variable; null when it is not set.
using KVEnvironmentLookup = std::function<const char*(const char* name)>;

// `config` with the settings of the environment (std::getenv unless `lookup` is given) applied, each
// applied one logged. A port must be a whole number from 1 to 65535 and the discovery address a dotted
// IPv4 address; any other value is refused with a log line and that setting keeps its value.
KVLinkConfig KVLinkConfigApplyingEnvironment(KVLinkConfig config, const KVEnvironmentLookup& lookup = {});
