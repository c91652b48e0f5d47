#pragma once

#include <cmath>
#include <string>

namespace platform::graphics {

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    bool operator==(const EdgeInsets&) const = default;
    bool isZero() const { return top == 0 && left == 0 && bottom == 0 && right == 0; }
};

// Points, sizes and rectangles in points (not pixels); y grows downward, as in the screens' layout.
struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
    Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
};

struct Size {
    double width = 0;
    double height = 0;

    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}
    constexpr Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

    // The null rectangle: what the intersection of two disjoint rectangles is.
    static Rect null();
    static Rect zero() { return {}; }

    bool operator==(const Rect&) const = default;

    // Edges of the standardised rectangle (a negative width or height counts from the other edge).
    double minX() const { return std::fmin(origin.x, origin.x + size.width); }
    double maxX() const { return std::fmax(origin.x, origin.x + size.width); }
    double minY() const { return std::fmin(origin.y, origin.y + size.height); }
    double maxY() const { return std::fmax(origin.y, origin.y + size.height); }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return std::fabs(size.width); }
    double height() const { return std::fabs(size.height); }
    Point center() const { return {midX(), midY()}; }

    bool isNull() const;
    // Null, or with no area.
    bool isEmpty() const;
    // Positive width and height.
    Rect standardized() const;
    // The smallest rectangle with whole-number edges that contains this one.
    Rect integral() const;
    // The common part, or null() when they do not overlap.
    Rect intersection(const Rect& other) const;
    bool intersects(const Rect& other) const { return !intersection(other).isNull(); }
    // The smallest rectangle containing both; a null side is ignored.
    Rect unionWith(const Rect& other) const;
    // Half-open: the minimum edges are inside, the maximum edges are not.
    bool contains(const Point& p) const;
    bool contains(const Rect& r) const;
    Rect offsetBy(double dx, double dy) const;
    Rect insetBy(double dx, double dy) const;

    std::string toString() const;
};

// An affine transform as Core Graphics-style matrices: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
// translated(), rotated() and scaled() add an operation that acts on a point BEFORE those already in
// the transform, so `identity().translated(w, h).rotated(pi)` rotates first, then translates.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Rotation by `angle` radians; with y down a positive angle turns clockwise on the screen.
    static AffineTransform rotation(double angle);

    bool operator==(const AffineTransform&) const = default;
    bool isIdentity() const { return *this == AffineTransform{}; }

    AffineTransform translated(double x, double y) const { return translation(x, y).concat(*this); }
    AffineTransform scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
    AffineTransform rotated(double angle) const { return rotation(angle).concat(*this); }
    // `this` applied first, then `then`.
    AffineTransform concat(const AffineTransform& then) const;
    // The inverse, or this transform unchanged when it cannot be inverted.
    AffineTransform inverted() const;
    bool isInvertible() const { return std::fabs(a * d - b * c) > 1e-12; }

    Point apply(const Point& p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    Size apply(const Size& s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // The bounding box of the transformed rectangle.
    Rect apply(const Rect& r) const;
};

// Nearly-equal helpers for the geometry's floating point.
inline bool nearlyEqual(double x, double y, double eps = 1e-9) { return std::fabs(x - y) <= eps; }
bool nearlyEqual(const Rect& x, const Rect& y, double eps = 1e-9);

}  // namespace platform::graphics
