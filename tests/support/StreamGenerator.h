#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// Makes H.264 test streams (Annex B, start codes, SPS and PPS in front of the first picture) with
// libavcodec's H.264 encoder: a short clip of known colours and motion at a chosen size.
//
// Every picture has four quadrants of fixed colours (top-left, top-right, bottom-left, bottom-right)
// and a square of its own colour that moves right by `step` pixels a picture. Colours are written in
// full-range BT.601 YUV, as the video view reads them back.
class StreamGenerator {
public:
    struct Options {
        int width = 320;
        int height = 240;
        int frames = 10;
        int fps = 30;
        int qp = 10;  // low enough that flat areas come back within a level or two
        int boxSize = 32;
        int step = 8;
        int keyInterval = 250;  // one key picture at the start unless smaller
        int bFrames = 0;        // B pictures between the others (reordered: decoded after the next one)
        // The pictures' pixel format (an AVPixelFormat: 4:2:2, 4:4:4, 10 bits...) and the encoder's
        // profile ("baseline", "main", "high10"...); 0 and empty: 4:2:0 in 8 bits, the encoder's choice.
        int pixelFormat = 0;
        std::string profile;
    };

    struct Clip {
        std::vector<uint8_t> bytes;
        // For each picture, the offset just past its last byte in `bytes`.
        std::vector<size_t> frameEnds;
        int width = 0;
        int height = 0;
    };

    explicit StreamGenerator(Options options) : options_(options) {}

    // Encodes the clip; nullopt (with the reason) when the encoder is missing or refuses the size.
    std::optional<Clip> generate(std::string* error = nullptr) const;

    static Rgb quadrantColour(int quadrant);  // 0 TL, 1 TR, 2 BL, 3 BR
    static Rgb boxColour();
    // The square's top-left corner in picture `frame`.
    int boxX(int frame) const;
    int boxY() const;
    // The colour the clip's picture `frame` has at (x, y), before compression.
    Rgb colourAt(int frame, int x, int y) const;

    // The YUV of a colour as the generator writes it, and the RGB the view's shader makes of a YUV.
    static void rgbToYuv(Rgb rgb, uint8_t& y, uint8_t& u, uint8_t& v);
    static Rgb yuvToRgb(uint8_t y, uint8_t u, uint8_t v);

    const Options& options() const { return options_; }

private:
    Options options_;
};

// The NAL units of an Annex B stream, each with its start code, cut at every start code.
std::vector<std::vector<uint8_t>> splitAnnexB(const std::vector<uint8_t>& stream);

}  // namespace kvtest
