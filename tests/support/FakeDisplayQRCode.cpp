/*
 * Builds the text a display's QR code carries and draws any text as a QR picture. qrCodeText packs
 * each address that parses as dotted IPv4 into four raw bytes, Base64-encodes them with libavutil,
 * and adds the uid line and the optional SSID and password lines. qrCodeImage has libqrencode
 * encode the text, then scales each dark module into a square of black pixels on a white image
 * with a four-module margin on every side.
 */
#include "support/FakeDisplayQRCode.h"

#include <arpa/inet.h>
#include <qrencode.h>

extern "C" {
#include <libavutil/base64.h>
}

#include <cstring>
#include <memory>

namespace kvtest {

namespace {
// The quiet zone, in modules, added on each of the four sides of the code.
constexpr int kQuietModules = 4;
}

std::string qrCodeText(const QRCodeContent& content) {
    std::vector<uint8_t> bytes;
    for (const auto& address : content.addresses) {
        in_addr parsed{};
        // An address inet_pton cannot read as dotted IPv4 adds no bytes, so two good addresses and
        // one bad one give eight bytes, which is twelve Base64 characters.
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) continue;
        uint8_t four[4];
        std::memcpy(four, &parsed.s_addr, 4);  // network order: the dotted order
        bytes.insert(bytes.end(), four, four + 4);
    }
    // AV_BASE64_SIZE counts the terminating null as well; the resize below trims the string back
    // to the characters actually written, and to nothing when encoding failed and the buffer was
    // cleared.
    std::string encoded(AV_BASE64_SIZE(bytes.size()), '\0');
    if (!av_base64_encode(encoded.data(), static_cast<int>(encoded.size()), bytes.data(), static_cast<int>(bytes.size())))
        encoded.clear();
    encoded.resize(std::strlen(encoded.c_str()));

    // The "i" and "u" lines are always present, even when empty; lines are joined by "\n" with no
    // trailing line feed.
    std::string text = "i" + encoded + "\nu" + content.uidSuffix;
    if (content.ssid) text += "\ns" + *content.ssid;
    if (content.password) text += "\np" + *content.password;
    return text;
}

std::optional<platform::graphics::Image> qrCodeImage(const std::string& text, int modulePixels) {
    // A zero or negative scale gives no image instead of an empty one.
    if (modulePixels <= 0) return std::nullopt;
    // The unique_ptr frees the code through QRcode_free on every return path. Version 0 lets
    // libqrencode choose the smallest version that holds the text; it returns null when none does.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code) return std::nullopt;
    // The side in pixels counts the code plus both margins: a 25-module code at 8 pixels per
    // module gives (25 + 8) * 8 = 264.
    const int modules = code->width + 2 * kQuietModules;
    const int side = modules * modulePixels;
    platform::graphics::Image image(side, side);
    // Every byte of every row, stride padding included, is set to 0xFF, so the picture starts all
    // white and only dark modules need drawing.
    std::memset(image.data(), 0xFF, image.stride() * static_cast<size_t>(side));
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only bit 0 of libqrencode's module byte marks a dark module; the other bits carry
            // encoder details and are ignored.
            if (!(code->data[y * code->width + x] & 1)) continue;
            for (int row = 0; row < modulePixels; ++row) {
                // The row start is offset by the quiet zone on both axes; pixels are taken as four
                // bytes each.
                uint8_t* pixel = image.data() + static_cast<size_t>((y + kQuietModules) * modulePixels + row) * image.stride() +
                                 static_cast<size_t>((x + kQuietModules) * modulePixels) * 4;
                for (int column = 0; column < modulePixels; ++column, pixel += 4) {
                    // Only the first three bytes of a pixel are cleared; the fourth keeps the 0xFF
                    // set above.
                    pixel[0] = pixel[1] = pixel[2] = 0;
                }
            }
        }
    }
    return image;
}

}  // namespace kvtest
