#pragma once

#include <cstdlib>
#include <optional>

#include "platform/graphics/Image.h"

// What every decoded picture must satisfy, whatever the file held.
namespace kvfuzz {

// Far below the app's default bound, so that a file announcing a huge picture is refused quickly.
inline platform::graphics::DecodeOptions fuzzDecodeOptions() {
    platform::graphics::DecodeOptions options;
    options.maxPixels = 1u << 22;
    return options;
}

inline void checkDecoded(const std::optional<platform::graphics::Image>& image,
                         const platform::graphics::DecodeOptions& options) {
    if (!image) return;
    const auto pixels = static_cast<uint64_t>(image->width()) * static_cast<uint64_t>(image->height());
    if (image->width() <= 0 || image->height() <= 0 || pixels > options.maxPixels) std::abort();
    // Read the last byte: the bitmap holds every row (the address sanitizer checks the read).
    volatile uint8_t last = image->data()[image->stride() * static_cast<size_t>(image->height()) - 1];
    (void)last;
}

}  // namespace kvfuzz
