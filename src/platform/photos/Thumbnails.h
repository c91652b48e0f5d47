#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/graphics/Image.h"

namespace platform::photos {

// Side of the square thumbnails, in pixels.
inline constexpr int kThumbnailSide = 150;

// Bounds on what a thumbnail is made of, whatever lands in the library: a picture file over
// kMaxThumbnailFileBytes is not read at all, and no picture (after a JPEG's scaled decode) or video
// picture over kMaxThumbnailPixels is decoded. Such items have no thumbnail: the placeholder shows.
inline constexpr uint64_t kMaxThumbnailFileBytes = 64ull * 1024 * 1024;
inline constexpr uint64_t kMaxThumbnailPixels = 32ull * 1024 * 1024;

// The middle square of `image` (orientation applied) scaled to side × side pixels.
std::optional<graphics::Image> squareThumbnail(const graphics::Image& image, int side = kThumbnailSide);

// A picture file (JPEG through a scaled decode, PNG) as a square thumbnail; nullopt when it cannot be read
// or is past the bounds above.
std::optional<graphics::Image> pictureThumbnail(const std::filesystem::path& path, int side = kThumbnailSide);

// The first picture of a video file, decoded through libavformat and libavcodec as it reads the file;
// nullopt when the file has no video stream that decodes or its pictures are over kMaxThumbnailPixels.
// With `coverSide` the picture comes scaled down so that its shorter side is that many pixels (a picture
// already smaller keeps its size): enough for a square thumbnail of that side.
std::optional<graphics::Image> videoFirstFrame(const std::filesystem::path& path, int coverSide = 0);

}  // namespace platform::photos
