/*
 * Checks the rectangle and affine-transform value types: rounding a rectangle out to whole units,
 * intersection, union, containment, insetting, and how chained transform operations compose and
 * invert. Each test builds values directly and compares them with expected ones. Near comparisons
 * are used wherever a rotation by a non-quarter angle or by π leaves floating-point residue. The
 * tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/graphics/Geometry.h"

using namespace platform::graphics;

TEST(Geometry, IntegralTakesTheSmallestWholeRectangleAround) {
    struct Case {
        Rect in, out;
    } cases[] = {
        {{0.5, 0.5, 1, 1}, {0, 0, 2, 2}},
        {{-0.5, 1.2, 2.6, 0.3}, {-1, 1, 4, 1}},
        {{3, 4, 5, 6}, {3, 4, 5, 6}},
        {{2, 2, -1.5, -1.5}, {0, 0, 2, 2}},  // negative sizes are standardised first
    };
    // Each case is floored at the origin and ceiled at the far edge. {0.5, 0.5, 1, 1} spans 0.5 to
    // 1.5, giving {0, 0, 2, 2}. {-0.5, 1.2, 2.6, 0.3} spans -0.5 to 2.1 and 1.2 to 1.5, giving
    // {-1, 1, 4, 1}.
    for (const Case& c : cases) EXPECT_EQ(c.in.integral(), c.out) << c.in.toString();
    EXPECT_TRUE(Rect::null().integral().isNull());
}

TEST(Geometry, IntersectionAndContainment) {
    const Rect a{0, 0, 10, 10};
    EXPECT_EQ(a.intersection({5, 5, 10, 10}), Rect(5, 5, 5, 5));
    EXPECT_EQ(a.intersection({2, 3, 1, 1}), Rect(2, 3, 1, 1));
    EXPECT_TRUE(a.intersection({20, 20, 1, 1}).isNull());
    EXPECT_EQ(a.intersection({10, 0, 5, 5}), Rect(10, 0, 0, 5));  // touching: empty but not null
    EXPECT_TRUE(a.intersection({10, 0, 5, 5}).isEmpty());
    EXPECT_TRUE(a.intersection(Rect::null()).isNull());

    EXPECT_TRUE(a.contains(Point{0, 0}));
    EXPECT_TRUE(a.contains(Point{9.99, 9.99}));
    EXPECT_FALSE(a.contains(Point{10, 5}));  // the far edges are outside
    EXPECT_FALSE(a.contains(Point{-0.01, 5}));
    EXPECT_TRUE(a.contains(Rect{0, 0, 10, 10}));
    EXPECT_FALSE(a.contains(Rect{1, 1, 10, 1}));
    // The union is the bounding box of both, so the far corner comes from the second rectangle at
    // 20 + 1 = 21.
    EXPECT_EQ(a.unionWith({20, 20, 1, 1}), Rect(0, 0, 21, 21));
    // Null is the identity for union: it adds nothing to the other rectangle.
    EXPECT_EQ(Rect::null().unionWith(a), a);
    // The origin moves in by 2 and 3, and each side shrinks by twice that: 10 − 4 = 6 and 10 − 6 =
    // 4.
    EXPECT_EQ(a.insetBy(2, 3), Rect(2, 3, 6, 4));
    // An inset of 6 on a width of 10 would leave −2, and the test expects the null rectangle
    // rather than a negative size.
    EXPECT_TRUE(a.insetBy(6, 0).isNull());
}

TEST(Geometry, TransformOperationsActBeforeThoseAlreadyThere) {
    // translate (w, h), then rotate π: a point is rotated first, then moved (an image turned upside down).
    const AffineTransform t = AffineTransform::identity().translated(40, 30).rotated(std::numbers::pi);
    // The origin is unmoved by the rotation, then translated to (40, 30).
    const Point p = t.apply(Point{0, 0});
    EXPECT_NEAR(p.x, 40, 1e-9);
    EXPECT_NEAR(p.y, 30, 1e-9);
    // Rotating (40, 30) by π gives (−40, −30), and the translation then brings it back to (0, 0).
    const Point q = t.apply(Point{40, 30});
    EXPECT_NEAR(q.x, 0, 1e-9);
    EXPECT_NEAR(q.y, 0, 1e-9);

    // Scale then translate: the scale applies to the point first.
    const AffineTransform s = AffineTransform::translation(10, 0).scaled(2, 2);
    // (1, 1) is scaled to (2, 2) first, then moved 10 along x, giving (12, 2).
    EXPECT_EQ(s.apply(Point{1, 1}), (Point{12, 2}));

    const AffineTransform inv = t.inverted();
    const Point back = inv.apply(t.apply(Point{7, 3}));
    EXPECT_NEAR(back.x, 7, 1e-9);
    EXPECT_NEAR(back.y, 3, 1e-9);
    // A zero x scale makes the determinant zero, so no inverse exists.
    EXPECT_FALSE(AffineTransform::scale(0, 1).isInvertible());
}

TEST(Geometry, QuarterTurnsAreExactAndRectanglesMapToTheirBoundingBox) {
    const AffineTransform r = AffineTransform::rotation(std::numbers::pi / 2);
    // Exact equality means a quarter turn must give exact 0 and ±1 entries, not the tiny residue
    // cos(π/2) leaves in doubles.
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.b, 1);
    EXPECT_EQ(r.c, -1);
    EXPECT_EQ(r.d, 0);
    // 40 × 30 turned a quarter: 30 × 40.
    const Rect box = r.apply(Rect{-20, -15, 40, 30});
    EXPECT_TRUE(nearlyEqual(box, Rect{-15, -20, 30, 40})) << box.toString();
    const Rect half = AffineTransform::rotation(std::numbers::pi / 4).apply(Rect{-1, -1, 2, 2});
    // A 2 × 2 square turned 45° has corners √2 from its centre along the axes, so its bounding box
    // is 2√2 wide.
    EXPECT_NEAR(half.size.width, 2 * std::sqrt(2.0), 1e-9);
}
