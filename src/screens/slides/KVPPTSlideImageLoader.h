#pragma once

#include <cstdint>
#include <string>

#include "platform/graphics/Image.h"
#include "transfer/KVPPTSlideImages.h"

// Reads slide images from the slide cache with bounds: a file over kMaxFileBytes or a picture over
// kMaxPixels after its scaled decode is refused, so a huge or hostile file cannot exhaust memory. JPEGs
// are decoded at the smallest of the decoder's scales that still covers the size they are shown at.
struct KVPPTSlideImageLoader {
    static constexpr uint64_t kMaxFileBytes = kKVPPTMaxSlideImageBytes;
    static constexpr uint64_t kMaxPixels = 4096ull * 4096;
    // Thumbnails are small: a bound of their own keeps a screenful of rows cheap.
    static constexpr uint64_t kMaxThumbnailPixels = 1024ull * 1024;

    // The slide view's image, at least `minWidth` × `minHeight` pixels when the file is that large;
    // null when the path is empty or the file is missing, too large or not an image.
    static platform::graphics::ImagePtr load(const std::string& path, int minWidth, int minHeight,
                                             uint64_t maxPixels = kMaxPixels);
};
