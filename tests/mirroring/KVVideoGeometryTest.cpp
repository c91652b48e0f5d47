/*
 * Checks the arithmetic that fits a frame into a backing with bands, zooms and pans it, and maps
 * points between view points and frame pixels. Each case sets the geometry's fields directly and
 * compares the fit factor, half extents, quad corners, pan limits, shown pixel rectangle and both
 * point conversions with values worked out by hand. A geometry with no frame size must answer zero
 * or false throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mirroring/KVVideoGeometry.h"

using platform::graphics::Point;

namespace {
// One ten-thousandth absorbs float rounding in the corners and in ratios such as 2048/1920.
constexpr double kEps = 1e-4;

// A 1920 x 1080 picture in a 2048 x 1536 backing (1024 x 768 points at 2 pixels per point).
KVVideoGeometry hdInRetinaTablet(double scale = 1.0, Point offset = {}) {
    KVVideoGeometry g;
    g.backingWidth = 2048;
    g.backingHeight = 1536;
    g.frameWidth = 1920;
    g.frameHeight = 1080;
    // Two pixels per point makes the view 1024 x 768 points, the size the conversion cases below
    // use.
    g.contentScale = 2;
    g.scale = scale;
    g.offset = offset;
    return g;
}
}  // namespace

TEST(KVVideoGeometry, AspectFitZoomAndPanLimits) {
    struct Case {
        std::string name;
        KVVideoGeometry g;
        double k, hx, hy;
        std::vector<float> vertices;
        Point limits;  // what an offset of (1, 1) is constrained to
    };
    KVVideoGeometry portrait;  // a tall picture in a wide view: bands left and right
    portrait.backingWidth = 1000;
    portrait.backingHeight = 500;
    portrait.frameWidth = 500;
    portrait.frameHeight = 1000;
    // Values are normalised so the view spans -1..1: the height fits to 1080 × 2048/1920 = 1152 of
    // 1536 pixels, so halfHeight is 0.75. Corners are scale × (±half + offset), e.g. 2 × (1 + 0.5)
    // = 3. The pan limit is |scale × half − 1| / scale: at 2.5 that is (2.5 − 1)/2.5 = 0.6 and
    // (1.875 − 1)/2.5 = 0.35, and at scale 1 the 0.25 keeps the picture inside its bands.
    const std::vector<Case> cases = {
        {"1920x1080 in 2048x1536 at scale 1", hdInRetinaTablet(1.0), 2048.0 / 1920, 1.0, 0.75,
         {-1, -0.75f, 1, -0.75f, -1, 0.75f, 1, 0.75f}, {0, 0.25}},
        {"same at scale 2", hdInRetinaTablet(2.0), 2048.0 / 1920, 1.0, 0.75,
         {-2, -1.5f, 2, -1.5f, -2, 1.5f, 2, 1.5f}, {0.5, 0.25}},
        {"scale 2 with offset (0.5, 0.25)", hdInRetinaTablet(2.0, {0.5, 0.25}), 2048.0 / 1920, 1.0, 0.75,
         {-1, -1.0f, 3, -1.0f, -1, 2.0f, 3, 2.0f}, {0.5, 0.25}},
        {"scale 2.5", hdInRetinaTablet(2.5), 2048.0 / 1920, 1.0, 0.75,
         {-2.5f, -1.875f, 2.5f, -1.875f, -2.5f, 1.875f, 2.5f, 1.875f}, {0.6, 0.35}},
        {"portrait picture in a wide view", portrait, 0.5, 0.25, 1.0,
         {-0.25f, -1, 0.25f, -1, -0.25f, 1, 0.25f, 1}, {0.75, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.g.fitFactor(), c.k, kEps);
        EXPECT_NEAR(c.g.halfWidth(), c.hx, kEps);
        EXPECT_NEAR(c.g.halfHeight(), c.hy, kEps);
        // The eight values are x, y pairs: lower-left, lower-right, upper-left, upper-right.
        const auto v = c.g.vertices();
        for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(v[i], c.vertices[i], kEps) << "corner value " << i;
        const Point limited = c.g.constrainedOffset({1, 1});
        EXPECT_NEAR(limited.x, c.limits.x, kEps);
        EXPECT_NEAR(limited.y, c.limits.y, kEps);
        const Point negative = c.g.constrainedOffset({-1, -1});
        EXPECT_NEAR(negative.x, -c.limits.x, kEps);
        EXPECT_NEAR(negative.y, -c.limits.y, kEps);
    }
}

TEST(KVVideoGeometry, PointConversionsBetweenViewAndPicture) {
    struct Case {
        std::string name;
        KVVideoGeometry g;
        Point view;     // points
        Point picture;  // pixels
        bool inside;
    };
    // In the band above, y 48 is 48 points over the picture's top at 96, and a point is 1920/1024
    // = 1.875 pixels, giving row −90. At scale 2 a point is 0.9375 pixels, so the view's top-left
    // lies 480 and 360 pixels from the centre: (480, 180).
    const std::vector<Case> cases = {
        {"centre at scale 1", hdInRetinaTablet(1.0), {512, 384}, {960, 540}, true},
        {"centre at scale 2", hdInRetinaTablet(2.0), {512, 384}, {960, 540}, true},
        {"centre at scale 2.5", hdInRetinaTablet(2.5), {512, 384}, {960, 540}, true},
        // The picture spans y 96..672 points (bands of 96 above and below).
        {"top-left corner of the picture", hdInRetinaTablet(1.0), {0, 96}, {0, 0}, true},
        {"bottom-right corner of the picture", hdInRetinaTablet(1.0), {1024, 672}, {1920, 1080}, true},
        {"in the band above", hdInRetinaTablet(1.0), {512, 48}, {960, -90}, false},
        {"in the band below", hdInRetinaTablet(1.0), {512, 720}, {960, 1170}, false},
        {"scale 2: the view's top-left", hdInRetinaTablet(2.0), {0, 0}, {480, 180}, true},
        {"scale 2 panned right by 0.5 shows the picture's left edge at the view's",
         hdInRetinaTablet(2.0, {0.5, 0}), {0, 384}, {0, 540}, true},
        // The vertical offset counts upward: panning down brings the picture's top row to the view's top.
        {"scale 2 panned down by 0.25", hdInRetinaTablet(2.0, {0, -0.25}), {512, 0}, {960, 0}, true},
        {"scale 2 panned up by 0.25", hdInRetinaTablet(2.0, {0, 0.25}), {512, 0}, {960, 360}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Point q = c.g.pointInContentFrame(c.view);
        EXPECT_NEAR(q.x, c.picture.x, kEps);
        EXPECT_NEAR(q.y, c.picture.y, kEps);
        // Mapping back must return the view point, so the two conversions are checked as inverses,
        // band points included.
        const Point back = c.g.pointInRenderingView(c.picture);
        EXPECT_NEAR(back.x, c.view.x, kEps);
        EXPECT_NEAR(back.y, c.view.y, kEps);
        // Corners on the picture's edge count as inside.
        EXPECT_EQ(c.g.isInsideContentFrame(c.view), c.inside);
    }
}

TEST(KVVideoGeometry, RvscaleIsViewPointsPerPicturePixel) {
    KVVideoGeometry g;
    g.backingWidth = 1024;
    g.backingHeight = 768;
    g.frameWidth = 1920;
    g.frameHeight = 1080;
    // The arguments are the view size in points: 1024 points over 1920 pixels, doubled by zoom.
    EXPECT_NEAR(g.rvscale(1024, 768), 1024.0 / 1920, kEps);
    g.scale = 2;
    EXPECT_NEAR(g.rvscale(1024, 768), 2 * 1024.0 / 1920, kEps);
    auto retina = hdInRetinaTablet(1.0);
    // A backing twice as large with a content scale of 2 gives the same value.
    EXPECT_NEAR(retina.rvscale(1024, 768), 1024.0 / 1920, kEps);
}

TEST(KVVideoGeometry, NothingShownBeforeTheFirstFrame) {
    KVVideoGeometry g;
    g.backingWidth = 1024;
    g.backingHeight = 768;
    // With no frame size the quad collapses to a point and every query answers zero or false.
    EXPECT_FALSE(g.isDrawable());
    EXPECT_EQ(g.halfWidth(), 0);
    const auto v = g.vertices();
    for (float value : v) EXPECT_EQ(value, 0.0f);  // a degenerate quad
    const Point q = g.pointInContentFrame({512, 384});
    EXPECT_EQ(q.x, 0);
    EXPECT_EQ(q.y, 0);
    EXPECT_FALSE(g.isInsideContentFrame({512, 384}));
    EXPECT_EQ(g.rvscale(1024, 768), 0);
}

// The backing pixels a draw covers: the fitted picture, zoomed and panned, cut to the view, in whole
// pixels (rows from the top).
TEST(KVVideoGeometry, ShownPixelRectIsThePicturesFittedRectangleInTheView) {
    struct Case {
        std::string name;
        double bw, bh, fw, fh, scale;
        Point offset;
        platform::graphics::Rect expected;
    };
    // Rect is x, y, width, height. 1080p fits to 1152 rows, leaving (1536 − 1152)/2 = 192 above;
    // the portrait frame fits to 864 wide at x 592, and at zoom 1.5 to 1296 at x 376. In the
    // half-pixel case the top is 37.5 and the height 75, so the rectangle grows to rows 37..113.
    // An offset of 0.25 moves the picture up by its 192-row band.
    const std::vector<Case> cases = {
        {"1080p in 2048x1536: bars above and below", 2048, 1536, 1920, 1080, 1, {}, {0, 192, 2048, 1152}},
        {"720p in 2048x1536", 2048, 1536, 1280, 720, 1, {}, {0, 192, 2048, 1152}},
        {"2160p in 2048x1536: no more than the view's pixels", 2048, 1536, 3840, 2160, 1, {}, {0, 192, 2048, 1152}},
        {"4:3 in 4:3: the whole view", 2048, 1536, 1440, 1080, 1, {}, {0, 0, 2048, 1536}},
        {"portrait in 2048x1536: bars left and right", 2048, 1536, 1080, 1920, 1, {}, {592, 0, 864, 1536}},
        {"4:3 in a 16:9 view", 1920, 1080, 1024, 768, 1, {}, {240, 0, 1440, 1080}},
        {"half pixels widen to whole ones", 200, 150, 160, 60, 1, {}, {0, 37, 200, 76}},
        {"moved to the top of its bars", 2048, 1536, 1920, 1080, 1, {0, 0.25}, {0, 0, 2048, 1152}},
        {"zoomed past the view: all of it", 2048, 1536, 1920, 1080, 2, {}, {0, 0, 2048, 1536}},
        {"zoomed, portrait, still narrower than the view", 2048, 1536, 1080, 1920, 1.5, {}, {376, 0, 1296, 1536}},
        {"no picture yet", 2048, 1536, 0, 0, 1, {}, {}},
        {"no backing yet", 0, 0, 1920, 1080, 1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVVideoGeometry g;
        g.backingWidth = c.bw;
        g.backingHeight = c.bh;
        g.frameWidth = c.fw;
        g.frameHeight = c.fh;
        g.scale = c.scale;
        // The offset passes through constrainedOffset first, so each case uses one the geometry
        // allows.
        g.offset = g.constrainedOffset(c.offset);
        EXPECT_EQ(g.shownPixelRect(), c.expected);
    }
}
