/*
 * Builds pattern colours and turns solid colours into premultiplied 8-bit components.
 */
#include "platform/graphics/Color.h"

#include <algorithm>
#include <cmath>

namespace platform::graphics {

Color Color::pattern(std::shared_ptr<const Image> image) {
    if (!image) return clear();
    Color c{0, 0, 0, 1};
    c.pattern_ = std::move(image);
    return c;
}

std::array<uint8_t, 4> Color::premultipliedRGBA() const {
    auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    const double a = std::clamp(a_, 0.0, 1.0);
    // Alpha is clamped first and each product is clamped and rounded, so r 1 with a 0.5 gives 128
    // and 128.
    return {byte(r_ * a), byte(g_ * a), byte(b_ * a), byte(a)};
}

}  // namespace platform::graphics
