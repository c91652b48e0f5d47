#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;

// One decoded picture as tightly packed Y, U and V planes (U and V at half width and half height).
class KVVideoFrame {
public:
    KVVideoFrame() = default;
    KVVideoFrame(int width, int height, std::vector<uint8_t> luma, std::vector<uint8_t> chromaB,
                 std::vector<uint8_t> chromaR);

    // Packs the planes of a decoded planar YUV 4:2:0 picture to width x height (and half that for the
    // chroma planes), dropping the decoder's row padding. Sizes are cut toward zero and never exceed
    // the picture's own.
    static KVVideoFrame fromAVFrame(const AVFrame& picture, double width, double height);

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<uint8_t>& luma() const { return luma_; }
    const std::vector<uint8_t>& chromaB() const { return chromaB_; }
    const std::vector<uint8_t>& chromaR() const { return chromaR_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> luma_;
    std::vector<uint8_t> chromaB_;
    std::vector<uint8_t> chromaR_;
};
