#include <gtest/gtest.h>

#include <cairo.h>

#include "screens/annotation/KVAnnotationPencil.h"

using platform::graphics::BezierPath;
using platform::graphics::LineCap;
using platform::graphics::LineJoin;
using platform::graphics::Point;
using Type = BezierPath::Element::Type;

namespace {

BezierPath::Element cubic(Point end, Point c1, Point c2) { return {Type::CurveTo, {c1, c2, end}}; }
BezierPath::Element quad(Point end, Point c) { return {Type::QuadCurveTo, {c, end}}; }
BezierPath::Element moveTo(Point p) { return {Type::MoveTo, {p}}; }

}  // namespace

// Each move draws one cubic from the two-thirds point of the previous pair of samples to that of the
// current pair; the stroke ends with a quadratic to the last sample, drawn with the last cubic.
TEST(KVAnnotationPencil, SmoothsSamplesIntoCubicsAndEndsWithAQuadratic) {
    KVAnnotationPencil pencil;
    EXPECT_FALSE(pencil.inDrawing());
    pencil.startStroke({0, 0});
    EXPECT_TRUE(pencil.inDrawing());
    EXPECT_EQ(pencil.bezierPath().elements(), (std::vector{moveTo({0, 0})}));

    pencil.continueStroke({30, 0});
    EXPECT_EQ(pencil.bezierPath().elements(), (std::vector{moveTo({0, 0}), cubic({20, 0}, {0, 0}, {10, 0})}));
    pencil.continueStroke({60, 0});
    EXPECT_EQ(pencil.bezierPath().elements(), (std::vector{moveTo({20, 0}), cubic({50, 0}, {30, 0}, {40, 0})}));
    EXPECT_EQ(pencil.lastPoint(), (Point{50, 0}));
    EXPECT_EQ(pencil.previousPoint(), (Point{60, 0}));

    pencil.endStroke({60, 0});
    EXPECT_FALSE(pencil.inDrawing());
    EXPECT_EQ(pencil.bezierPath().elements(),
              (std::vector{moveTo({20, 0}), cubic({50, 0}, {30, 0}, {40, 0}), quad({60, 0}, {60, 0})}));

    // The points are kept in single precision: thirds are rounded as floats.
    pencil.startStroke({0, 0});
    pencil.continueStroke({1, 1});
    const Point end = pencil.lastPoint();
    EXPECT_EQ(end.x, static_cast<double>(static_cast<float>(2.0 / 3.0)));
    EXPECT_EQ(end.y, end.x);
}

TEST(KVAnnotationPencil, AMoveWithoutAStrokeStartsOne) {
    KVAnnotationPencil pencil;
    pencil.continueStroke({5, 7});
    EXPECT_TRUE(pencil.inDrawing());
    EXPECT_EQ(pencil.bezierPath().elements(), (std::vector{moveTo({5, 7})}));
    EXPECT_EQ(pencil.lastPoint(), (Point{5, 7}));
}

// An up with no stroke open draws nothing and empties the path: ups that keep coming (from the display,
// or from anyone who sends as it) cannot grow what every later paint strokes.
TEST(KVAnnotationPencil, AnUpWithNoStrokeOpenDrawsNothingAndEmptiesThePath) {
    KVAnnotationPencil pencil;
    pencil.endStroke({5, 5});  // no stroke was ever opened
    EXPECT_TRUE(pencil.bezierPath().isEmpty());
    pencil.startStroke({0, 0});
    pencil.continueStroke({30, 0});
    pencil.endStroke({60, 0});
    ASSERT_FALSE(pencil.bezierPath().isEmpty());  // the closing curve, painted with the stroke's last cubic
    for (int i = 0; i < 3200; ++i) pencil.endStroke({static_cast<double>(i), 7});
    EXPECT_TRUE(pencil.bezierPath().isEmpty());
    EXPECT_FALSE(pencil.inDrawing());
    // The next stroke draws as usual.
    pencil.startStroke({0, 0});
    pencil.continueStroke({30, 0});
    EXPECT_EQ(pencil.bezierPath().elements(), (std::vector{moveTo({0, 0}), cubic({20, 0}, {0, 0}, {10, 0})}));
}

TEST(KVAnnotationPencil, DefaultsWidthsAndDrawingModes) {
    KVAnnotationPencil pencil;
    EXPECT_EQ(pencil.lineWidth(), 8.0);
    EXPECT_EQ(pencil.eraserWidth(), 45.0);
    EXPECT_EQ(pencil.pencilColor(), platform::graphics::Color::red());
    EXPECT_EQ(pencil.bezierPath().lineCapStyle(), LineCap::Round);
    EXPECT_EQ(pencil.bezierPath().lineJoinStyle(), LineJoin::Round);
    EXPECT_FALSE(pencil.bezierPath().usesEvenOddFillRule());
    EXPECT_EQ(pencil.bezierPath().lineWidth(), 8.0);

    pencil.setPenWidthScale(0.5f);
    EXPECT_EQ(pencil.lineWidth(), 4.0);
    EXPECT_EQ(pencil.eraserWidth(), 22.5);
    EXPECT_EQ(pencil.bezierPath().lineWidth(), 4.0);

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_t* cr = cairo_create(surface);
    pencil.setBlendModeAtContext(cr, true);
    EXPECT_EQ(cairo_get_operator(cr), CAIRO_OPERATOR_CLEAR);
    EXPECT_EQ(pencil.bezierPath().lineWidth(), 22.5);
    // A new scale while the eraser is in use keeps the eraser's width.
    pencil.setPenWidthScale(2.0f);
    EXPECT_EQ(pencil.bezierPath().lineWidth(), 90.0);
    pencil.setBlendModeAtContext(cr, false);
    EXPECT_EQ(cairo_get_operator(cr), CAIRO_OPERATOR_OVER);
    EXPECT_EQ(pencil.bezierPath().lineWidth(), 16.0);
    // A width set directly reaches the path at the next mode or scale change.
    pencil.setLineWidth(3);
    EXPECT_EQ(pencil.bezierPath().lineWidth(), 16.0);
    pencil.setBlendModeAtContext(nullptr, false);
    EXPECT_EQ(pencil.bezierPath().lineWidth(), 3.0);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
