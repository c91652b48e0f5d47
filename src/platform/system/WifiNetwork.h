#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::system {

// The current Wi-Fi network as the system reports it, per wireless interface. Virtual so that tests can
// stand in for the radio.
class WifiNetworkSource {
public:
    using NetworkInfo = std::map<std::string, std::string>;

    virtual ~WifiNetworkSource() = default;
    // The interfaces that can report a current network, in the system's order.
    virtual std::vector<std::string> supportedInterfaces() = 0;
    // The current network of one interface: {"SSID": name} while it is joined to one, an empty map
    // while it is not, nothing when the interface cannot be asked.
    virtual std::optional<NetworkInfo> currentNetworkInfo(const std::string& interfaceName) = 0;
};

// The Linux radios, asked through nl80211 (generic netlink). A machine without wireless support has no
// supported interfaces.
class SystemWifiNetworkSource final : public WifiNetworkSource {
public:
    std::vector<std::string> supportedInterfaces() override;
    std::optional<NetworkInfo> currentNetworkInfo(const std::string& interfaceName) override;
};

// The process-wide source the app uses unless given another.
WifiNetworkSource& systemWifiNetworkSource();

namespace detail {
// One interface from an nl80211 interface dump.
struct WirelessInterface {
    uint32_t index = 0;
    std::string name;
    std::optional<std::string> ssid;  // present while joined to a network
};

// Reads the interfaces out of the netlink messages of one receive buffer; messages of other types and
// malformed attributes are skipped. Sets `done` when the dump's end (or an error) is in the buffer.
std::vector<WirelessInterface> parseInterfaceDump(const uint8_t* data, size_t length, uint16_t familyId,
                                                  bool& done);
}  // namespace detail

}  // namespace platform::system
