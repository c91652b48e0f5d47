/*
 * Reads one slide image from disk. The file's size is checked against kMaxFileBytes before any
 * decode, then the picture is decoded with the pixel bound and minimum size as decoder options and
 * wrapped as a shared image. An empty path, a size that cannot be read, an oversized file or a
 * failed decode each return null.
 */
#include "screens/slides/KVPPTSlideImageLoader.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"

using platform::graphics::DecodeOptions;
using platform::graphics::Image;
using platform::graphics::ImagePtr;

ImagePtr KVPPTSlideImageLoader::load(const std::string& path, int minWidth, int minHeight, uint64_t maxPixels) {
    if (path.empty()) return nullptr;
    const std::optional<uint64_t> size = platform::foundation::fileSize(path);
    if (!size) return nullptr;
    if (*size > kMaxFileBytes) {
        KVLog("slide image of %llu bytes refused", static_cast<unsigned long long>(*size));
        return nullptr;
    }
    DecodeOptions options;
    options.maxPixels = maxPixels;
    options.minWidth = minWidth;
    options.minHeight = minHeight;
    std::optional<Image> image = Image::fromFile(path, 1.0, options);
    if (!image) return nullptr;
    return platform::graphics::makeImage(std::move(*image));
}
