#pragma once

#include <filesystem>
#include <optional>

#include "platform/graphics/Image.h"

namespace platform::photos {

// Side of the square thumbnails, in pixels.
inline constexpr int kThumbnailSide = 150;

// The middle square of `image` (orientation applied) scaled to side × side pixels.
std::optional<graphics::Image> squareThumbnail(const graphics::Image& image, int side = kThumbnailSide);

// A picture file (JPEG through a scaled decode, PNG) as a square thumbnail; nullopt when it cannot be read.
std::optional<graphics::Image> pictureThumbnail(const std::filesystem::path& path, int side = kThumbnailSide);

// The first picture of a video file, decoded through libavformat and libavcodec; nullopt when the file
// has no video stream that decodes.
std::optional<graphics::Image> videoFirstFrame(const std::filesystem::path& path);

}  // namespace platform::photos
