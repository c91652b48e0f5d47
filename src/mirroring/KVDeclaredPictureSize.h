#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

// The picture size that an H.264 sequence parameter set declares for the pictures after it: whole
// macroblocks, before any cropping, which is what a decoder allocates for each picture (and for the
// tables that go with it) as soon as a slice refers to the set. So a stream can be judged by it before
// anything is decoded.
struct KVDeclaredPictureSize {
    uint64_t width = 0;
    uint64_t height = 0;

    // Saturated: a set may declare sizes whose product does not fit.
    uint64_t pixels() const {
        return width != 0 && height > std::numeric_limits<uint64_t>::max() / width
                   ? std::numeric_limits<uint64_t>::max()
                   : width * height;
    }
    // The size with each row padded to a multiple of 64 pixels, the most libavcodec pads a row of a picture
    // it allocates (and counts against its bound on pictures).
    // (A set declares at most 2^32 macroblocks a row: no overflow.)
    KVDeclaredPictureSize withRowsPadded() const { return {(width + 63) / 64 * 64, height}; }
    bool operator==(const KVDeclaredPictureSize&) const = default;

    // The size that `unit` (a NAL unit, with or without its start code) declares when it is a sequence
    // parameter set; nullopt for any other unit, and for a set that ends before its size.
    static std::optional<KVDeclaredPictureSize> of(const uint8_t* unit, size_t length);
};
