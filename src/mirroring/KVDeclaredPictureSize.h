#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The picture size that an H.264 sequence parameter set declares for the pictures after it: whole
// macroblocks, before any cropping, which is what the decoder sets itself up for (its tables and its
// pictures) as soon as a slice refers to the set. So a stream can be judged by it before anything is
// decoded.
//
// The set is read by libavcodec's own H.264 decoder, as the stream's decoder reads it
// (KVParameterSetReader): the size read here is the size the decoder takes.
struct KVDeclaredPictureSize {
    uint64_t width = 0;  // pixels, whole macroblocks of 16
    uint64_t height = 0;

    uint64_t macroblocks() const { return (width / 16) * (height / 16); }
    bool operator==(const KVDeclaredPictureSize&) const = default;

    // What the decoder takes from one set (below).
    struct Reading;

    // The reading of `unit` when it carries a sequence parameter set, as the decoder finds units: the NAL
    // unit after the first start code (bytes before it are passed over; without one the unit carries
    // nothing). Nullopt for any other unit. A unit that holds more than one start code carries more than
    // one set or slice, which the stream's splitter never hands on: it reads as a set without a size.
    // Each call reads with a decoder of its own; a stream's sets are read by one KVParameterSetReader.
    static std::optional<Reading> read(const uint8_t* unit, size_t length);
    // The size of the reading, when `unit` carries a set.
    static std::optional<KVDeclaredPictureSize> of(const uint8_t* unit, size_t length);
};

struct KVDeclaredPictureSize::Reading {
    // The size the decoder sets itself up for once a picture refers to the set; none when it keeps no
    // reading of the set (each one fails), when it could never make pictures of it (a bit depth or chroma
    // format it does not decode), or when libavcodec cannot be opened.
    std::optional<KVDeclaredPictureSize> size;
};
