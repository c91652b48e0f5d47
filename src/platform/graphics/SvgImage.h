#pragma once

#include <optional>
#include <string>

#include "platform/graphics/Image.h"

namespace platform::graphics {

// Renders an SVG document with librsvg at `scale` pixels per point: the image's size in points is the
// document's width × height (rounded up to whole pixels), its pixels that × scale. The document may
// not load anything from outside itself. A document that cannot be read, has no size, or would be
// larger than `options.maxPixels` gives nullopt and one log line naming `label`.
std::optional<Image> renderSVG(const uint8_t* data, size_t size, double scale, const std::string& label,
                               const DecodeOptions& options = {});
std::optional<Image> renderSVGFile(const std::string& path, double scale, const DecodeOptions& options = {});

}  // namespace platform::graphics
