#include <gtest/gtest.h>

#include <cairo.h>

#include <stdexcept>
#include <string>

#include "platform/graphics/BezierPath.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/ImageResize.h"
#include "platform/graphics/ImageRotation.h"

using namespace platform::graphics;

namespace {

using Px = std::array<uint8_t, 4>;

constexpr Px kRed{255, 0, 0, 255};
constexpr Px kGreen{0, 255, 0, 255};
constexpr Px kBlue{0, 0, 255, 255};
constexpr Px kWhite{255, 255, 255, 255};

// A bitmap with a distinct colour in each quadrant (red top left, green top right, blue bottom left,
// white bottom right), to see where its pixels went.
Image quadrantBitmap(int w, int h, double scale = 1.0, ImageOrientation orientation = ImageOrientation::Up) {
    Image img(w, h, scale, orientation);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const Px p = !right && !bottom ? kRed : right && !bottom ? kGreen : !right ? kBlue : kWhite;
            std::copy(p.begin(), p.end(), img.data() + img.stride() * y + x * 4);
        }
    return img;
}

// The colour in the middle of each quadrant: top left, top right, bottom left, bottom right.
std::array<Px, 4> quadrantColours(const Image& img) {
    const int w = img.width(), h = img.height();
    return {img.pixel(w / 4, h / 4), img.pixel(3 * w / 4, h / 4), img.pixel(w / 4, 3 * h / 4),
            img.pixel(3 * w / 4, 3 * h / 4)};
}

bool samePixels(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

}  // namespace

TEST(ImageContextOptions, ScaleZeroIsTheScreensAndOpaqueHasNoAlpha) {
    const double before = Image::preferredScale();
    Image::setPreferredScale(3.0);
    ImageContext screen({10, 4}, 0);
    EXPECT_EQ(screen.scale(), 3.0);
    EXPECT_EQ(screen.pixelWidth(), 30);
    Image::setPreferredScale(before);
    EXPECT_EQ(ImageContext({10, 4}, -2).scale(), 1.0);

    // Half-transparent paint and even a clear leave an opaque canvas opaque (over black).
    ImageContext opaque({4, 2}, 1.0, true);
    cairo_set_source_rgba(opaque.cairo(), 1, 0, 0, 0.5);
    cairo_rectangle(opaque.cairo(), 0, 0, 2, 2);
    cairo_fill(opaque.cairo());
    cairo_set_operator(opaque.cairo(), CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(opaque.cairo(), 2, 0, 2, 2);
    cairo_fill(opaque.cairo());
    const Image img = opaque.image();
    EXPECT_NEAR(img.pixel(0, 0)[0], 128, 1);
    EXPECT_EQ(img.pixel(0, 0)[3], 255);
    EXPECT_EQ(img.pixel(3, 1), (Px{0, 0, 0, 255}));
}

// The quality chosen on a context decides how a picture drawn larger is resampled.
TEST(ImageContextOptions, InterpolationQualityReachesImageDrawing) {
    Image twoPixels(2, 1);
    std::copy(kRed.begin(), kRed.end(), twoPixels.data());
    std::copy(kBlue.begin(), kBlue.end(), twoPixels.data() + 4);
    auto drawn = [&](std::optional<InterpolationQuality> quality) {
        ImageContext ctx({8, 1});
        if (quality) ctx.setInterpolationQuality(*quality);
        EXPECT_EQ(interpolationQuality(ctx.cairo()), quality.value_or(InterpolationQuality::Default));
        twoPixels.draw(ctx.cairo(), Rect(0, 0, 8, 1));
        return ctx.image();
    };
    const Image nearest = drawn(InterpolationQuality::None);
    EXPECT_EQ(nearest.pixel(3, 0), kRed);
    EXPECT_EQ(nearest.pixel(4, 0), kBlue);
    const Image smooth = drawn(std::nullopt);
    EXPECT_GT(smooth.pixel(3, 0)[2], 0) << "the default blends neighbouring pixels";
    EXPECT_GT(smooth.pixel(4, 0)[0], 0);
}

TEST(BezierPath, KeepsItsElementsAndBoundsIncludeControlPoints) {
    BezierPath path;
    EXPECT_TRUE(path.bounds().isNull());
    path.moveToPoint({10, 10});
    path.addCurveToPoint({30, 10}, {10, -20}, {30, 40});
    path.addQuadCurveToPoint({50, 10}, {40, 0});
    EXPECT_EQ(path.currentPoint(), (Point{50, 10}));
    EXPECT_EQ(path.bounds(), (Rect{10, -20, 40, 60}));
    ASSERT_EQ(path.elements().size(), 3u);
    EXPECT_EQ(path.elements()[2], (BezierPath::Element{BezierPath::Element::Type::QuadCurveTo, {{40, 0}, {50, 10}}}));

    // A path with a coordinate that is not a number draws nothing and leaves the context usable.
    ImageContext ctx({20, 20});
    BezierPath bad;
    bad.moveToPoint({0, 0});
    bad.addLineToPoint({std::nan(""), 5});
    bad.setLineWidth(4);
    cairo_set_source_rgb(ctx.cairo(), 1, 0, 0);
    bad.stroke(ctx.cairo());
    EXPECT_EQ(cairo_status(ctx.cairo()), CAIRO_STATUS_SUCCESS);
}

// Turning by an angle: clockwise on the screen, on a canvas that holds the turned picture; 0 is a plain
// redraw, not a flipped one.
TEST(ImageRotation, RotatedByDegreesTurnsClockwiseOnACanvasThatFits) {
    const Image img = quadrantBitmap(40, 30);
    struct Case {
        double degrees;
        int width, height;
        std::array<Px, 4> quadrants;  // top left, top right, bottom left, bottom right
    };
    const Case cases[] = {
        {0, 40, 30, {kRed, kGreen, kBlue, kWhite}},
        {90, 30, 40, {kBlue, kRed, kWhite, kGreen}},
        {180, 40, 30, {kWhite, kBlue, kGreen, kRed}},
        {-90, 30, 40, {kGreen, kWhite, kRed, kBlue}},
        {270, 30, 40, {kGreen, kWhite, kRed, kBlue}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        const Image turned = rotatedByDegrees(img, c.degrees);
        EXPECT_EQ(turned.width(), c.width);
        EXPECT_EQ(turned.height(), c.height);
        EXPECT_EQ(quadrantColours(turned), c.quadrants);
        EXPECT_EQ(turned.scale(), 1.0);
    }
    EXPECT_TRUE(samePixels(rotatedByDegrees(img, 0), img)) << "a turn by 0 redraws the picture unchanged";

    // 45°: the canvas is the turned rectangle's bounding box; the corners stay transparent.
    const Image diamond = rotatedByDegrees(img, 45);
    EXPECT_EQ(diamond.width(), 50);
    EXPECT_EQ(diamond.height(), 50);
    EXPECT_EQ(diamond.pixel(1, 1)[3], 0);
}

// The stored bitmap is drawn unturned into the picture's orientation-adjusted size: a sideways picture
// that is not square is stretched to the exchanged sides.
TEST(ImageRotation, RotatedByDegreesIgnoresTheOrientation) {
    const Image sideways = quadrantBitmap(40, 20, 1.0, ImageOrientation::Right);
    const Image drawn = rotatedByDegrees(sideways, 0);
    EXPECT_EQ(drawn.width(), 20);
    EXPECT_EQ(drawn.height(), 40);
    EXPECT_EQ(quadrantColours(drawn), (std::array<Px, 4>{kRed, kGreen, kBlue, kWhite}));
}

// Redrawing by orientation makes, for every orientation, the picture as the platform shows it, also
// for the transposing orientations of a bitmap that is not square.
TEST(ImageRotation, RotateImageMatchesTheShownPictureForEveryOrientation) {
    for (int o = 0; o <= 7; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const Image img = quadrantBitmap(6, 4, 1.0, static_cast<ImageOrientation>(o));
        const Image turned = rotateImage(img);
        const Image shown = img.upright();
        EXPECT_TRUE(samePixels(turned, shown));
        EXPECT_EQ(turned.orientation(), ImageOrientation::Up);
        EXPECT_TRUE(samePixels(rotatedImageByEXIF(img), shown));
    }
    const Image bad = quadrantBitmap(4, 4, 1.0, static_cast<ImageOrientation>(8));
    EXPECT_TRUE(rotateImage(bad).isEmpty());
}

TEST(ImageResize, FixOrientationDrawsTheShownPictureUpright) {
    auto upright = makeImage(quadrantBitmap(6, 4));
    EXPECT_EQ(fixOrientation(upright), upright) << "an upright picture is returned as it is";
    for (int o = 1; o <= 7; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        auto img = makeImage(quadrantBitmap(6, 4, 1.0, static_cast<ImageOrientation>(o)));
        auto fixed = fixOrientation(img);
        ASSERT_TRUE(fixed);
        EXPECT_EQ(fixed->orientation(), ImageOrientation::Up);
        EXPECT_TRUE(samePixels(*fixed, img->upright()));
    }
    // A picture of scale 2 is redrawn at its size in points.
    auto doubled = makeImage(quadrantBitmap(40, 20, 2.0, ImageOrientation::Down));
    auto fixed = fixOrientation(doubled);
    EXPECT_EQ(fixed->width(), 20);
    EXPECT_EQ(fixed->height(), 10);
    EXPECT_EQ(quadrantColours(*fixed), (std::array<Px, 4>{kWhite, kBlue, kGreen, kRed}));
}

// Resizing turns the picture upright at the new size. Only the sideways orientations are drawn
// transposed: an upright picture keeps its proportions instead of being squeezed into the exchanged sides.
TEST(ImageResize, ResizedImageIsTheUprightPictureAtTheNewSize) {
    for (int o = 0; o <= 7; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const Image img = quadrantBitmap(40, 20, 1.0, static_cast<ImageOrientation>(o));
        const Size shown = img.size();
        const Image resized = resizedImage(img, Size{shown.width * 2, shown.height * 2}, InterpolationQuality::High);
        EXPECT_EQ(resized.width(), static_cast<int>(shown.width * 2));
        EXPECT_EQ(resized.height(), static_cast<int>(shown.height * 2));
        EXPECT_EQ(quadrantColours(resized), quadrantColours(img.upright()));
    }
    // The canvas has no alpha: transparent parts come out black and opaque.
    const Image clear(4, 4);
    EXPECT_EQ(resizedImage(clear, Size{8, 8}, InterpolationQuality::Default).pixel(3, 3), (Px{0, 0, 0, 255}));
    // Sizes are widened to whole pixels; a size with nothing in it gives an empty picture.
    EXPECT_EQ(resizedImage(quadrantBitmap(4, 4), Size{10.2, 5.5}, InterpolationQuality::Low).width(), 11);
    EXPECT_TRUE(resizedImage(quadrantBitmap(4, 4), Size{0, 5}, InterpolationQuality::Low).isEmpty());
}

TEST(ImageResize, ContentModeFitsOrFillsTheBounds) {
    const Image img = quadrantBitmap(200, 50);
    const Image fit = resizedImageWithContentMode(img, kResizeAspectFit, Size{100, 100}, InterpolationQuality::Default);
    EXPECT_EQ(fit.width(), 100);
    EXPECT_EQ(fit.height(), 25);
    const Image fill = resizedImageWithContentMode(img, kResizeAspectFill, Size{100, 100}, InterpolationQuality::Default);
    EXPECT_EQ(fill.width(), 400);
    EXPECT_EQ(fill.height(), 100);
    for (int64_t mode : {0, 3, 4, -1}) {
        EXPECT_TRUE(resizedImageWithContentMode(img, mode, Size{100, 100}, InterpolationQuality::Default).isEmpty())
            << "mode " << mode << " accepted";
    }
}

TEST(ImageResize, TransformForOrientationTable) {
    const Size size{40, 20};
    auto transformFor = [&](int o) {
        return transformForOrientation(quadrantBitmap(2, 2, 1.0, static_cast<ImageOrientation>(o)), size);
    };
    // Where the stored bitmap's origin lands (in y-up space) under each transform.
    const Point expectedOrigin[] = {{0, 0}, {40, 20}, {40, 0}, {0, 20}, {40, 0}, {0, 20}, {40, 20}, {0, 0}};
    for (int o = 0; o <= 7; ++o) {
        const Point p = transformFor(o).apply(Point{0, 0});
        EXPECT_NEAR(p.x, expectedOrigin[o].x, 1e-9) << o;
        EXPECT_NEAR(p.y, expectedOrigin[o].y, 1e-9) << o;
    }
    EXPECT_TRUE(transformFor(0).isIdentity());
}

TEST(ImageResize, CropTakesBitmapPixelsAndImageWithSizeKeepsProportions) {
    const Image doubled = quadrantBitmap(40, 40, 2.0);
    const Image part = croppedImage(doubled, Rect(0, 0, 10, 10));
    EXPECT_EQ(part.width(), 10);
    EXPECT_EQ(part.height(), 10);
    EXPECT_EQ(part.scale(), 1.0);
    EXPECT_EQ(part.pixel(9, 9), kRed);
    EXPECT_EQ(part.size(), (Size{10, 10}));

    const Image wide = quadrantBitmap(200, 50);
    struct Case {
        Size asked;
        int width, height;
    };
    for (const Case& c : {Case{{100, 0}, 100, 25}, Case{{0, 0}, 200, 50}, Case{{0, 10}, 40, 10}, Case{{30, 30}, 30, 30}}) {
        const Image drawn = imageWithSize(wide, c.asked);
        EXPECT_EQ(drawn.width(), c.width);
        EXPECT_EQ(drawn.height(), c.height);
    }
    // The orientation is applied.
    const Image turned = imageWithSize(quadrantBitmap(40, 20, 1.0, ImageOrientation::Right), Size{0, 0});
    EXPECT_EQ(turned.width(), 20);
    EXPECT_EQ(quadrantColours(turned), quadrantColours(quadrantBitmap(40, 20, 1.0, ImageOrientation::Right).upright()));
}
