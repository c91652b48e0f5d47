#pragma once

#include <array>
#include <vector>

#include "platform/graphics/Geometry.h"

typedef struct _cairo cairo_t;

namespace platform::graphics {

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// A path of lines and curves with the way it is stroked and filled, kept as its elements so that what
// was built can be read back. Filling and stroking use the context's current source and operator.
class BezierPath {
public:
    struct Element {
        enum class Type { MoveTo, LineTo, QuadCurveTo, CurveTo, Close };
        Type type;
        // MoveTo, LineTo: {end}; QuadCurveTo: {control, end}; CurveTo: {control1, control2, end}.
        std::vector<Point> points;

        bool operator==(const Element&) const = default;
    };

    void moveToPoint(Point p);
    void addLineToPoint(Point p);
    void addQuadCurveToPoint(Point end, Point control);
    void addCurveToPoint(Point end, Point control1, Point control2);
    void closePath();
    void removeAllPoints();

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    // Where the next element starts; (0, 0) for an empty path.
    Point currentPoint() const { return current_; }
    // The box around every point of the path, control points included; null for an empty path.
    Rect bounds() const;

    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }
    LineCap lineCapStyle() const { return lineCap_; }
    void setLineCapStyle(LineCap cap) { lineCap_ = cap; }
    LineJoin lineJoinStyle() const { return lineJoin_; }
    void setLineJoinStyle(LineJoin join) { lineJoin_ = join; }
    // False: the non-zero winding rule.
    bool usesEvenOddFillRule() const { return evenOdd_; }
    void setUsesEvenOddFillRule(bool evenOdd) { evenOdd_ = evenOdd; }

    // Every coordinate is a finite number.
    bool isFinite() const;
    // Replaces the context's current path with this one (with nothing when a coordinate is not finite).
    void addToContext(cairo_t* cr) const;
    void fill(cairo_t* cr) const;
    void stroke(cairo_t* cr) const;

private:
    std::vector<Element> elements_;
    Point current_;
    Point subpathStart_;
    double lineWidth_ = 1.0;
    LineCap lineCap_ = LineCap::Butt;
    LineJoin lineJoin_ = LineJoin::Miter;
    bool evenOdd_ = false;
};

}  // namespace platform::graphics
