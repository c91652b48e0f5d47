#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

// Reads the text of the QR code a display shows: lines tagged "i" (the display's IPv4 addresses, four
// bytes each, in Base64), "u" (the end of its uid), "s" (the Wi-Fi network) and "p" (its password).
class KVQRCodeDecoder {
public:
    // A code names at most this many addresses to ask.
    static constexpr size_t kMaxAddresses = 16;

    // {"iparray": [dotted addresses], "uidsuffix", "ssid", "password"}, each only when its line is there
    // (the last of a tag wins); an empty object for text without such lines. Never fails. Addresses
    // that cannot be a display are left out: 0.0.0.0/8, multicast, the reserved range with the
    // broadcast address, and the broadcast addresses of the local networks.
    static nlohmann::json decodeString(const std::string& text);
    // The same with the local networks' broadcast addresses given.
    static nlohmann::json decodeString(const std::string& text, const std::vector<std::string>& localBroadcasts);

    // The broadcast addresses of this machine's IPv4 networks now.
    static std::vector<std::string> localBroadcastAddresses();
};
