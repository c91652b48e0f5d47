/*
 * Rectangle and affine-transform arithmetic in points. A rectangle with an infinite origin is the
 * null rectangle, which the operations pass through unchanged, ignore, or answer false for. The
 * other operations work on the standardised edges, so a negative width or height counts from the
 * other side. Transforms compose as row vectors, so concat applies this transform first.
 */
#include "platform/graphics/Geometry.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace platform::graphics {

Rect Rect::null() {
    const double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, 0, 0};
}

bool Rect::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }

// A negative width or height still has area; only a zero side or null counts as empty.
bool Rect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

Rect Rect::standardized() const {
    if (isNull()) return *this;
    return {minX(), minY(), width(), height()};
}

Rect Rect::integral() const {
    if (isNull()) return *this;
    const Rect s = standardized();
    // For example, {0.5, 1.2, 2, 0.5} gives edges 0, 1, 3 and 2, hence {0, 1, 3, 1}.
    const double x0 = std::floor(s.minX());
    const double y0 = std::floor(s.minY());
    const double x1 = std::ceil(s.maxX());
    const double y1 = std::ceil(s.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::intersection(const Rect& other) const {
    if (isNull() || other.isNull()) return null();
    const double x0 = std::max(minX(), other.minX());
    const double y0 = std::max(minY(), other.minY());
    const double x1 = std::min(maxX(), other.maxX());
    const double y1 = std::min(maxY(), other.maxY());
    // Touching edges still intersect (in a rectangle with no area); apart, there is nothing in common.
    if (x1 < x0 || y1 < y0) return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& other) const {
    if (isNull()) return other.standardized();
    if (other.isNull()) return standardized();
    const double x0 = std::min(minX(), other.minX());
    const double y0 = std::min(minY(), other.minY());
    const double x1 = std::max(maxX(), other.maxX());
    const double y1 = std::max(maxY(), other.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

bool Rect::contains(const Point& p) const {
    if (isNull()) return false;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& r) const {
    if (isNull() || r.isNull()) return false;
    return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

Rect Rect::offsetBy(double dx, double dy) const {
    if (isNull()) return *this;
    return {origin.x + dx, origin.y + dy, size.width, size.height};
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    const Rect s = standardized();
    Rect r{s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy};
    // Insetting past the middle gives null: a width of 4 inset by 3 on each side would be -2 wide.
    if (r.size.width < 0 || r.size.height < 0) return null();
    return r;
}

std::string Rect::toString() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", origin.x, origin.y, size.width, size.height);
    return buf;
}

AffineTransform AffineTransform::rotation(double angle) {
    double s = std::sin(angle);
    double c = std::cos(angle);
    // Keep quarter turns exact so that rotated frames stay on whole points.
    if (std::fabs(s) < 1e-15) s = 0;
    if (std::fabs(c) < 1e-15) c = 0;
    // For example, pi / 2 gives sin 1 and a cos of about 6e-17, which is set to 0. The transform
    // is then {0, 1, -1, 0}, which maps (1, 0) to (0, 1) exactly.
    if (std::fabs(std::fabs(s) - 1) < 1e-15) s = s > 0 ? 1 : -1;
    if (std::fabs(std::fabs(c) - 1) < 1e-15) c = c > 0 ? 1 : -1;
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& t) const {
    // This is the row-vector product this × t, so a point goes through this transform and then
    // through t.
    return {a * t.a + b * t.c,          a * t.b + b * t.d,          c * t.a + d * t.c,
            c * t.b + d * t.d,          tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::inverted() const {
    const double det = a * d - b * c;
    // The same 1e-12 threshold as isInvertible is used, so a singular transform comes back
    // unchanged.
    if (std::fabs(det) <= 1e-12) return *this;
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::apply(const Rect& r) const {
    if (r.isNull()) return r;
    // All four corners are mapped because a rotation or shear can make any of them extreme: a
    // quarter turn of {0, 0, 2, 1} gives corners spanning {-1, 0, 1, 2}.
    const Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                        apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

bool nearlyEqual(const Rect& x, const Rect& y, double eps) {
    return nearlyEqual(x.origin.x, y.origin.x, eps) && nearlyEqual(x.origin.y, y.origin.y, eps) &&
           nearlyEqual(x.size.width, y.size.width, eps) && nearlyEqual(x.size.height, y.size.height, eps);
}

}  // namespace platform::graphics
