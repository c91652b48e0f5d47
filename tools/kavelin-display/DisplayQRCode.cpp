#include "kavelin-display/DisplayQRCode.h"

#include <algorithm>

#include "kavelin-display/SimulatedDisplay.h"
#include "platform/foundation/Files.h"
#include "platform/system/Reachability.h"
#include "platform/system/WifiNetwork.h"

namespace kvdisplay {

namespace {
// The picture's module size: a code of this display is some 40 modules wide, about 400 pixels.
constexpr int kModulePixels = 10;
// As many addresses as the app asks.
constexpr size_t kMaxAddresses = 16;
}  // namespace

kvtest::QRCodeContent displayQRCodeContent(const std::string& bindAddress, const std::string& uid,
                                           std::optional<std::string> ssid) {
    kvtest::QRCodeContent content;
    // Keeps the last 8 characters, so a 16-character uid "abcdef0123456789" becomes "23456789"; a
    // uid of 8 characters or fewer, including an empty one, is kept whole.
    content.uidSuffix = uid.size() > kQRCodeUidSuffixLength ? uid.substr(uid.size() - kQRCodeUidSuffixLength) : uid;
    content.ssid = std::move(ssid);
    // A specific address is listed on its own without asking the system; only the wildcard expands
    // into the host's interfaces.
    if (bindAddress != "0.0.0.0") {
        content.addresses = {bindAddress};
        return content;
    }
    std::vector<std::string> loopback;
    for (const auto& address : platform::system::currentInterfaceAddresses()) {
        if (!address.up || !address.ipv4) continue;
        // Loopback addresses are gathered separately so they can be appended after the others;
        // within each list an address seen on two interfaces is listed once.
        auto& list = address.loopback ? loopback : content.addresses;
        if (std::find(list.begin(), list.end(), *address.ipv4) == list.end()) list.push_back(*address.ipv4);
    }
    content.addresses.insert(content.addresses.end(), loopback.begin(), loopback.end());
    // Loopback is last, so trimming drops it first: 15 other addresses plus 2 loopback make 17,
    // and only the first loopback address is kept.
    if (content.addresses.size() > kMaxAddresses) content.addresses.resize(kMaxAddresses);
    return content;
}

std::optional<std::string> currentSSID() {
    auto& radios = platform::system::systemWifiNetworkSource();
    // The first interface reporting a non-empty SSID wins; interfaces with no info or an empty
    // name are skipped, and nullopt means none named a network.
    for (const auto& name : radios.supportedInterfaces()) {
        const auto info = radios.currentNetworkInfo(name);
        if (!info) continue;
        if (auto found = info->find("SSID"); found != info->end() && !found->second.empty()) return found->second;
    }
    return std::nullopt;
}

bool writeDisplayQRCode(const std::filesystem::path& path, const kvtest::QRCodeContent& content, std::string* error) {
    // An empty image is taken to mean the text was too long for a QR code.
    const auto picture = kvtest::qrCodeImage(kvtest::qrCodeText(content), kModulePixels);
    if (!picture) {
        if (error) *error = "the code does not fit a QR code";
        return false;
    }
    // Whole or not at all: an app may be reading the picture while it is written again.
    KVError failure;
    // 0644 lets other local users read the picture.
    if (!platform::foundation::writeFileAtomically(path, picture->encodePNG(), 0644, &failure)) {
        if (error) *error = "cannot write " + path.string() + ": " + failure.description;
        return false;
    }
    return true;
}

void showQRCode(const SimulatedDisplay& display, const std::filesystem::path& path, const std::string& bindAddress,
                const std::string& uid) {
    // The SSID is read again on every call, so a network change shows up the next time the code is
    // written.
    const auto content = displayQRCodeContent(bindAddress, uid, currentSSID());
    std::string error;
    if (!writeDisplayQRCode(path, content, &error)) {
        display.log("no QR code: " + error);
        return;
    }
    std::string addresses;
    for (const auto& address : content.addresses) addresses += (addresses.empty() ? "" : ", ") + address;
    display.log("QR code written to " + path.string() + " (" + addresses + "; uid ending " + content.uidSuffix +
                "); the app's scanner reads it with KAVELIN_CAMERA_SOURCE=" + path.string());
}

}  // namespace kvdisplay
