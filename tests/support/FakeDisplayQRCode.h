#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"

namespace kvtest {

// What a display's QR code tells the phone.
struct QRCodeContent {
    std::vector<std::string> addresses;  // dotted IPv4 texts
    std::string uidSuffix;
    std::optional<std::string> ssid;
    std::optional<std::string> password;
};

// The code's text: an "i" line (the addresses' four bytes each, in Base64), a "u" line, and "s" and "p"
// lines when given, joined by line feeds. An address that is not dotted IPv4 text is left out.
std::string qrCodeText(const QRCodeContent& content);

// The text as a QR code (libqrencode, byte mode, level M): black modules on white, `modulePixels` pixels
// per module, with the standard quiet zone of four modules. Nullopt when the text does not fit a code.
std::optional<platform::graphics::Image> qrCodeImage(const std::string& text, int modulePixels = 8);

}  // namespace kvtest
