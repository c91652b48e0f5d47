#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The picture size that an H.264 sequence parameter set declares for the pictures after it: whole
// macroblocks, before any cropping, which is what the decoder sets itself up for (its tables and its
// pictures) as soon as a slice refers to the set. So a stream can be judged by it before anything is
// decoded.
//
// The set is read by libavcodec's own H.264 parser, which reads it with the decoder's own code: the size
// read here is the size the decoder takes. The decoder reads a set a second time, as its bytes stand
// (emulation prevention bytes left in), when the first reading runs past the set's end; that reading is
// given too.
struct KVDeclaredPictureSize {
    uint64_t width = 0;  // pixels, whole macroblocks of 16
    uint64_t height = 0;

    uint64_t macroblocks() const { return (width / 16) * (height / 16); }
    bool operator==(const KVDeclaredPictureSize&) const = default;

    // What the decoder may take from one set (below).
    struct Reading;

    // The readings of `unit` when it carries a sequence parameter set, as the decoder finds units: the NAL
    // unit after the first start code (bytes before it are passed over; without one the unit carries
    // nothing). Nullopt for any other unit. A unit that holds more than one start code carries more than
    // one set or slice, which the stream's splitter never hands on: it reads as a set without a size.
    static std::optional<Reading> read(const uint8_t* unit, size_t length);
    // The size of the first reading, when `unit` carries a set.
    static std::optional<KVDeclaredPictureSize> of(const uint8_t* unit, size_t length);
};

struct KVDeclaredPictureSize::Reading {
    // The set read as the decoder reads it first; none when libavcodec reads no size from it (the set is
    // broken or cut short, or libavcodec cannot be opened).
    std::optional<KVDeclaredPictureSize> size;
    // The set read as its bytes stand, where that gives a size.
    std::optional<KVDeclaredPictureSize> sizeAsSent;
};
