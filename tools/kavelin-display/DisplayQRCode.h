#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeDisplayQRCode.h"

namespace kvdisplay {

// How much of the display's uid its QR code carries.
inline constexpr size_t kQRCodeUidSuffixLength = 8;

// What the display's QR code says: where it listens (its bind address; for 0.0.0.0 every IPv4 address of
// this host that is up, loopback last), the end of its uid, and the Wi-Fi network when the system names
// one. Never its password: the code is a picture anyone in the room can read, and a file on disk.
kvtest::QRCodeContent displayQRCodeContent(const std::string& bindAddress, const std::string& uid,
                                           std::optional<std::string> ssid);

// The Wi-Fi network this host is joined to, when the system reports one.
std::optional<std::string> currentSSID();

// Writes the code as a PNG picture to `path` (replacing what is there); false with the reason otherwise.
bool writeDisplayQRCode(const std::filesystem::path& path, const kvtest::QRCodeContent& content,
                        std::string* error = nullptr);

class SimulatedDisplay;

// Writes the display's code to `path` and says on the display's log what it holds and how the app reads
// it (or why it was not written).
void showQRCode(const SimulatedDisplay& display, const std::filesystem::path& path, const std::string& bindAddress,
                const std::string& uid);

}  // namespace kvdisplay
