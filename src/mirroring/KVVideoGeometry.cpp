/*
 * Computes the fitted, zoomed and panned placement and the view/picture conversions as formulas
 * over the plain fields, keeping no state. Every result comes from halfWidth/halfHeight and the
 * shown fractions built on them. Example: backing 1000x500 and picture 1920x1080 give k =
 * min(0.521, 0.463) = 0.463, hx = 0.889 and hy = 1.0, so bars appear at the sides.
 */
#include "mirroring/KVVideoGeometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

bool KVVideoGeometry::isDrawable() const {
    return backingWidth > 0 && backingHeight > 0 && frameWidth > 0 && frameHeight > 0 && contentScale > 0;
}

double KVVideoGeometry::fitFactor() const {
    // Returns 0 when not drawable, which also keeps the divisions by frame size from running on
    // zero.
    if (!isDrawable()) return 0;
    return std::min(backingWidth / frameWidth, backingHeight / frameHeight);
}

double KVVideoGeometry::halfWidth() const { return isDrawable() ? frameWidth * fitFactor() / backingWidth : 0; }

double KVVideoGeometry::halfHeight() const {
    return isDrawable() ? frameHeight * fitFactor() / backingHeight : 0;
}

std::array<float, 8> KVVideoGeometry::vertices() const {
    // Zoom multiplies both the half-size and the offset: with hx 0.889, s 2 and ox 0.1, the
    // corners run in x from -1.578 to 1.978.
    const double hx = halfWidth() * scale, hy = halfHeight() * scale;
    const double cx = scale * offset.x, cy = scale * offset.y;
    return {static_cast<float>(-hx + cx), static_cast<float>(-hy + cy), static_cast<float>(hx + cx),
            static_cast<float>(-hy + cy), static_cast<float>(-hx + cx), static_cast<float>(hy + cy),
            static_cast<float>(hx + cx),  static_cast<float>(hy + cy)};
}

std::array<float, 8> KVVideoGeometry::fittedVertices() const {
    const auto hx = static_cast<float>(halfWidth()), hy = static_cast<float>(halfHeight());
    return {-hx, -hy, hx, -hy, -hx, hy, hx, hy};
}

KVVideoGeometry::Point KVVideoGeometry::constrainedOffset(Point proposed) const {
    // A zero scale would divide by zero, so the proposed offset passes unchanged.
    if (scale == 0) return proposed;
    // The limit puts one edge of the picture on the view's edge: with hx 0.889 and s 2 it is
    // 0.389, where the left edge sits at -1.778 + 0.778 = -1. At s 1 the limit is 0.111, keeping
    // the smaller picture inside.
    const double lx = std::fabs((halfWidth() * scale - 1) / scale);
    const double ly = std::fabs((halfHeight() * scale - 1) / scale);
    return {std::clamp(proposed.x, -lx, lx), std::clamp(proposed.y, -ly, ly)};
}

double KVVideoGeometry::shownWidth() const { return halfWidth() * scale; }
double KVVideoGeometry::shownHeight() const { return halfHeight() * scale; }
// Device units span 2 across the view and fractions span 1, hence the halves: with hx 0.889, s 1
// and ox 0 this gives W 0.889 and L 0.056.
double KVVideoGeometry::shownLeft() const { return 0.5 - shownWidth() / 2 + scale * offset.x / 2; }
// The vertical offset counts upward, the fractions downward.
double KVVideoGeometry::shownTop() const { return 0.5 - shownHeight() / 2 - scale * offset.y / 2; }

platform::graphics::Rect KVVideoGeometry::shownPixelRect() const {
    if (!isDrawable()) return {};
    // A hair inside the exact edges, so that rounding noise does not add a row of bars.
    constexpr double kSlack = 1e-6;
    const auto span = [](double from, double length, double size) {
        // Starts are floored and ends are ceiled: from 0.0556 with length 0.889 over 1000 pixels
        // gives first 55, end 945 and width 890.
        const double first = std::clamp(std::floor(from * size + kSlack), 0.0, size);
        const double end = std::clamp(std::ceil((from + length) * size - kSlack), 0.0, size);
        return std::pair{first, std::max(end - first, 0.0)};
    };
    const auto [x, width] = span(shownLeft(), shownWidth(), backingWidth);
    const auto [y, height] = span(shownTop(), shownHeight(), backingHeight);
    // A picture panned wholly off the backing clamps to a zero width or height.
    if (width <= 0 || height <= 0) return {};
    return {x, y, width, height};
}

KVVideoGeometry::Point KVVideoGeometry::pointInContentFrame(Point p) const {
    const double w = shownWidth(), h = shownHeight();
    if (!isDrawable() || w <= 0 || h <= 0) return {};
    // Points times contentScale give backing pixels, and dividing by the backing gives a fraction.
    // Then L is subtracted and the result divided by W: with c 2, p.x 250, bw 1000 and the numbers
    // above, (0.5 - 0.056) / 0.889 * 1920 = 960.
    return {(contentScale * p.x / backingWidth - shownLeft()) / w * frameWidth,
            (contentScale * p.y / backingHeight - shownTop()) / h * frameHeight};
}

KVVideoGeometry::Point KVVideoGeometry::pointInRenderingView(Point q) const {
    if (!isDrawable()) return {};
    // The exact inverse of pointInContentFrame.
    return {(shownLeft() + shownWidth() * q.x / frameWidth) * backingWidth / contentScale,
            (shownTop() + shownHeight() * q.y / frameHeight) * backingHeight / contentScale};
}

bool KVVideoGeometry::isInsideContentFrame(Point p) const {
    if (!isDrawable()) return false;
    const Point q = pointInContentFrame(p);
    return q.x >= 0 && q.x <= frameWidth && q.y >= 0 && q.y <= frameHeight;
}

double KVVideoGeometry::rvscale(double viewWidth, double viewHeight) const {
    // The number of picture pixels across the view's width; for example, a 400-point view over 800
    // picture pixels gives 0.5. A zero span gives 0.
    const double span = pointInContentFrame({viewWidth, viewHeight}).x - pointInContentFrame({0, 0}).x;
    return span != 0 ? viewWidth / span : 0;
}
