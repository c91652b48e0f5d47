#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct AVFrame;

// One decoded picture as tightly packed Y, U and V planes (U and V at half width and half height).
class KVVideoFrame {
public:
    using Plane = std::span<const uint8_t>;

    KVVideoFrame() = default;
    KVVideoFrame(int width, int height, std::vector<uint8_t> luma, std::vector<uint8_t> chromaB,
                 std::vector<uint8_t> chromaR);

    // Packs the planes of a decoded planar 8-bit YUV 4:2:0 picture to width x height (and half that for
    // the chroma planes), dropping the decoder's row padding. Sizes are cut toward zero and never exceed
    // the picture's own. A picture whose rows have no padding is already packed: the frame then shares
    // the decoder's reference-counted picture instead of copying it (decoded pictures are not written
    // to again). A picture of another format makes an empty frame, which the view does not draw: its
    // planes would be drawn in wrong colours (KVPictureFormatConverter brings it to this format).
    static KVVideoFrame fromAVFrame(const AVFrame& picture, double width, double height);
    // Whether fromAVFrame takes pictures of this AVPixelFormat as they are: planar 8-bit 4:2:0, in
    // either range.
    static bool packsFormat(int pixelFormat);

    int width() const { return width_; }
    int height() const { return height_; }
    Plane luma() const;
    Plane chromaB() const;
    Plane chromaR() const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> luma_;
    std::vector<uint8_t> chromaB_;
    std::vector<uint8_t> chromaR_;
    // The shared picture, when the planes are its own; null when they are the vectors above.
    std::shared_ptr<const AVFrame> picture_;
};
