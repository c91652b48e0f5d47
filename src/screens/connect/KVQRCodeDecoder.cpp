#include "screens/connect/KVQRCodeDecoder.h"

extern "C" {
#include <libavutil/base64.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/foundation/KVLog.h"
#include "platform/system/Reachability.h"

namespace {

bool isBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard Base64 with its padding, as the display writes it: whole groups of four, the alphabet only,
// at most two "=" and only at the end. Anything else (a blank, a carriage return) refuses the whole
// value; the library decodes what passes.
std::optional<std::vector<uint8_t>> decodeBase64(const std::string& value) {
    if (value.empty()) return std::vector<uint8_t>();
    if (value.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    while (padding < value.size() && value[value.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    if (!std::all_of(value.begin(), value.end() - static_cast<long>(padding), isBase64Letter)) return std::nullopt;
    std::vector<uint8_t> bytes(AV_BASE64_DECODE_SIZE(value.size()) + 1);
    const int written = av_base64_decode(bytes.data(), value.c_str(), static_cast<int>(bytes.size()));
    if (written < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(written));
    return bytes;
}

// Not a host a display can have: "this network" (0/8), multicast (224/4), and the reserved range
// (240/4), which holds the limited broadcast address.
bool isHostAddress(const uint8_t* a) { return a[0] != 0 && a[0] < 224; }

nlohmann::json addressList(const std::string& value, const std::vector<std::string>& localBroadcasts) {
    nlohmann::json list = nlohmann::json::array();
    const auto bytes = decodeBase64(value);
    if (!bytes) {
        KVLog("qr code: the address line is not Base64");
        return list;
    }
    // Whole groups of four only: trailing bytes that make no address are dropped.
    for (size_t at = 0; at + 4 <= bytes->size(); at += 4) {
        const uint8_t* a = bytes->data() + at;
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        const bool broadcast = std::find(localBroadcasts.begin(), localBroadcasts.end(), text) != localBroadcasts.end();
        if (!isHostAddress(a) || broadcast) {
            KVLog("qr code: %s is not a display's address", text);
            continue;
        }
        if (list.size() == KVQRCodeDecoder::kMaxAddresses) {
            KVLog("qr code: more than %zu addresses, the rest are not asked", KVQRCodeDecoder::kMaxAddresses);
            break;
        }
        list.push_back(text);
    }
    return list;
}

}  // namespace

nlohmann::json KVQRCodeDecoder::decodeString(const std::string& text) {
    return decodeString(text, localBroadcastAddresses());
}

nlohmann::json KVQRCodeDecoder::decodeString(const std::string& text, const std::vector<std::string>& localBroadcasts) {
    nlohmann::json payload = nlohmann::json::object();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // A carriage return before the line feed stays part of the line.
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const std::string value = line.substr(1);
        switch (line[0]) {
        case 'i': payload["iparray"] = addressList(value, localBroadcasts); break;
        case 'u': payload["uidsuffix"] = value; break;
        case 's': payload["ssid"] = value; break;
        case 'p': payload["password"] = value; break;
        default: break;
        }
    }
    return payload;
}

std::vector<std::string> KVQRCodeDecoder::localBroadcastAddresses() {
    std::vector<std::string> broadcasts;
    for (const auto& address : platform::system::currentInterfaceAddresses())
        if (address.ipv4Broadcast) broadcasts.push_back(*address.ipv4Broadcast);
    return broadcasts;
}
