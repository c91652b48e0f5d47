/*
 * Draws the test pictures' colours and the square's position, converts between RGB and YUV, and
 * builds a clip by running a StreamEncoder over every picture index in turn. generate opens the
 * encoder, encodes indices 0 to frames−1, flushes it, and records where each packet ends; it fails
 * unless there is exactly one packet per picture. splitAnnexB cuts any byte stream at its start
 * codes, keeping each code with its unit.
 */
#include "support/StreamGenerator.h"

#include <algorithm>
#include <cmath>

#include "support/StreamEncoder.h"

namespace kvtest {

namespace {
// Rounds to the nearest integer, then clamps to 0..255, so out-of-gamut YUV arithmetic still
// yields a byte.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

void fail(std::string* error, const std::string& text) {
    if (error) *error = text;
}
}  // namespace

Rgb StreamGenerator::quadrantColour(int quadrant) {
    static const Rgb colours[4] = {{200, 40, 40}, {40, 160, 60}, {50, 70, 200}, {220, 200, 60}};
    // An index outside 0..3 takes the nearest quadrant's colour instead of reading past the table.
    return colours[std::clamp(quadrant, 0, 3)];
}

Rgb StreamGenerator::boxColour() { return {240, 240, 240}; }

int StreamGenerator::boxX(int frame) const {
    // A span of at least 2 keeps the modulo defined when the square is as wide as the picture.
    // With width 320, boxSize 32 and step 8 the span is 288: picture 0 gives 8, picture 35 gives
    // (8 + 280) % 288 = 0. Clearing the low bit keeps x even, so each 4:2:0 chroma pair lies
    // wholly inside or outside the square.
    const int span = std::max(2, options_.width - options_.boxSize);
    return ((8 + frame * options_.step) % span) & ~1;
}

// Centred on the middle of the top half, then made even: height 240 and boxSize 32 give 60 − 16 =
// 44.
int StreamGenerator::boxY() const { return (options_.height / 4 - options_.boxSize / 2) & ~1; }

Rgb StreamGenerator::colourAt(int frame, int x, int y) const {
    const int bx = boxX(frame), by = boxY();
    if (x >= bx && x < bx + options_.boxSize && y >= by && y < by + options_.boxSize) return boxColour();
    // Quadrant 0 to 3 as TL, TR, BL, BR; the middle column and row count as right and bottom.
    const int q = (x >= options_.width / 2 ? 1 : 0) + (y >= options_.height / 2 ? 2 : 0);
    return quadrantColour(q);
}

void StreamGenerator::rgbToYuv(Rgb c, uint8_t& y, uint8_t& u, uint8_t& v) {
    // BT.601 luma weights; U and V are scaled to fill 0..255 around 127.5, with no studio-range
    // offset.
    const double yy = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    y = clampByte(yy);
    u = clampByte((c.b - yy) / 1.772 + 127.5);
    v = clampByte((c.r - yy) / 1.402 + 127.5);
}

Rgb StreamGenerator::yuvToRgb(uint8_t y, uint8_t u, uint8_t v) {
    // The inverse uses the same 127.5 centre, so a colour through rgbToYuv and back lands within
    // rounding of where it started.
    const double yy = y, uu = u - 127.5, vv = v - 127.5;
    return {clampByte(yy + 1.402 * vv), clampByte(yy - 0.344 * uu - 0.714 * vv), clampByte(yy + 1.772 * uu)};
}

std::optional<StreamGenerator::Clip> StreamGenerator::generate(std::string* error) const {
    if (options_.frames <= 0) {
        fail(error, "the clip needs at least one picture");
        return std::nullopt;
    }
    StreamEncoder encoder(options_);
    if (!encoder.open(error)) return std::nullopt;
    Clip clip;
    clip.width = options_.width;
    clip.height = options_.height;
    std::vector<StreamEncoder::Bytes> packets;
    // Each packet is one picture, so each packet's end offset becomes one entry of frameEnds.
    const auto append = [&] {
        for (auto& packet : packets) {
            clip.bytes.insert(clip.bytes.end(), packet.begin(), packet.end());
            clip.frameEnds.push_back(clip.bytes.size());
        }
        packets.clear();
    };
    for (int i = 0; i < options_.frames; ++i) {
        if (!encoder.encode(i, packets, error)) return std::nullopt;
        append();
    }
    // With B pictures the encoder still holds the last pictures here; the flush brings their
    // packets out.
    if (!encoder.flush(packets, error)) return std::nullopt;
    append();
    if (static_cast<int>(clip.frameEnds.size()) != options_.frames) {
        fail(error, "the encoder gave " + std::to_string(clip.frameEnds.size()) + " pictures for " +
                        std::to_string(options_.frames));
        return std::nullopt;
    }
    return clip;
}

std::vector<std::vector<uint8_t>> splitAnnexB(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;  // positions of the first zero of each start code
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // A zero just before 00 00 01 makes a four-byte start code, taken only if that zero is
            // not the last byte of the previous code. For 00 00 00 01 at offset 0 the match is
            // found at i = 1 and the start is 0; i += 2 then skips past the 01.
            starts.push_back(i > 0 && s[i - 1] == 0 && (starts.empty() || starts.back() + 3 <= i - 1) ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Each unit runs up to the next start code, the last to the end; bytes before the first
        // start code are dropped.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           s.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

}  // namespace kvtest
