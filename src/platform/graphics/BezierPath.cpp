/*
 * Records a path as a list of elements while tracking where the next element starts and where the
 * current subpath began, then replays it into a Cairo context on demand. The builders only append
 * elements and move the current point. addToContext clears the context's path, drops the whole
 * path if any coordinate is non-finite, and emits each element, turning quadratic curves into
 * cubics because Cairo draws only cubics. fill and stroke wrap that replay in
 * cairo_save/cairo_restore so the fill rule and line settings they set do not outlast the call.
 */
#include "platform/graphics/BezierPath.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform::graphics {

void BezierPath::moveToPoint(Point p) {
    elements_.push_back({Element::Type::MoveTo, {p}});
    // The subpath start is kept so that closePath can move the current point back to it.
    current_ = subpathStart_ = p;
}

void BezierPath::addLineToPoint(Point p) {
    elements_.push_back({Element::Type::LineTo, {p}});
    current_ = p;
}

void BezierPath::addQuadCurveToPoint(Point end, Point control) {
    elements_.push_back({Element::Type::QuadCurveTo, {control, end}});
    current_ = end;
}

void BezierPath::addCurveToPoint(Point end, Point control1, Point control2) {
    elements_.push_back({Element::Type::CurveTo, {control1, control2, end}});
    current_ = end;
}

void BezierPath::closePath() {
    elements_.push_back({Element::Type::Close, {}});
    // After a close the next element starts where the subpath began, as Cairo's own current point
    // does.
    current_ = subpathStart_;
}

void BezierPath::removeAllPoints() {
    elements_.clear();
    current_ = subpathStart_ = Point{};
}

Rect BezierPath::bounds() const {
    Rect box = Rect::null();
    for (const Element& e : elements_)
        for (const Point& p : e.points) box = box.unionWith(Rect{p, Size{}});
    return box;
}

bool BezierPath::isFinite() const {
    return std::all_of(elements_.begin(), elements_.end(), [](const Element& e) {
        return std::all_of(e.points.begin(), e.points.end(),
                           [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
    });
}

void BezierPath::addToContext(cairo_t* cr) const {
    cairo_new_path(cr);
    // A non-finite coordinate would put the context in an error state for good.
    if (!isFinite()) return;
    // `at` follows the start of each segment as Cairo sees it; the quadratic conversion needs it
    // as its first point.
    Point at;
    for (const Element& e : elements_) {
        const auto& p = e.points;
        switch (e.type) {
        case Element::Type::MoveTo:
            cairo_move_to(cr, p[0].x, p[0].y);
            at = p[0];
            break;
        case Element::Type::LineTo:
            // A segment needs a start: a path that begins with a line starts it where the line ends.
            if (!cairo_has_current_point(cr)) cairo_move_to(cr, p[0].x, p[0].y);
            cairo_line_to(cr, p[0].x, p[0].y);
            at = p[0];
            break;
        case Element::Type::QuadCurveTo: {
            if (!cairo_has_current_point(cr)) cairo_move_to(cr, p[0].x, p[0].y);
            // The same curve as a cubic: each control point two thirds of the way to the quadratic's.
            const Point c1{at.x + 2.0 / 3.0 * (p[0].x - at.x), at.y + 2.0 / 3.0 * (p[0].y - at.y)};
            // For example, from (0, 0) with control (3, 3) to (6, 0), c1 = (2, 2) and c2 = (4, 2).
            const Point c2{p[1].x + 2.0 / 3.0 * (p[0].x - p[1].x), p[1].y + 2.0 / 3.0 * (p[0].y - p[1].y)};
            cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, p[1].x, p[1].y);
            at = p[1];
            break;
        }
        case Element::Type::CurveTo:
            if (!cairo_has_current_point(cr)) cairo_move_to(cr, p[0].x, p[0].y);
            cairo_curve_to(cr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
            at = p[2];
            break;
        case Element::Type::Close: {
            cairo_close_path(cr);
            double x = 0, y = 0;
            // cairo_close_path leaves the current point at the subpath's start. Reading it back
            // keeps `at` in step for a quadratic that follows, with (0, 0) when Cairo has no
            // current point.
            if (cairo_has_current_point(cr)) cairo_get_current_point(cr, &x, &y);
            at = {x, y};
            break;
        }
        }
    }
}

void BezierPath::fill(cairo_t* cr) const {
    // A null context or an empty path draws nothing and leaves the context as it was.
    if (!cr || elements_.empty()) return;
    cairo_save(cr);
    cairo_set_fill_rule(cr, evenOdd_ ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    addToContext(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

void BezierPath::stroke(cairo_t* cr) const {
    if (!cr || elements_.empty()) return;
    cairo_save(cr);
    // A negative width is clamped to zero so it never reaches Cairo.
    cairo_set_line_width(cr, std::max(lineWidth_, 0.0));
    switch (lineCap_) {
    case LineCap::Butt: cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT); break;
    case LineCap::Round: cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND); break;
    case LineCap::Square: cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE); break;
    }
    switch (lineJoin_) {
    case LineJoin::Miter: cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER); break;
    case LineJoin::Round: cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND); break;
    case LineJoin::Bevel: cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL); break;
    }
    addToContext(cr);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace platform::graphics
