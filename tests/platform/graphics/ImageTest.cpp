/*
 * Checks the image type end to end. It covers building from raw RGB and RGBA buffers, reading
 * pixels back premultiplied, PNG and JPEG encoding and decoding with pixel-count limits and
 * thumbnail scaling, and orientation. It also covers drawing into a Cairo-backed context,
 * cap-inset stretching, pattern colours, lookup by name under a resources folder, and non-finite
 * geometry. Two helpers build pictures with a distinct colour per quadrant and compare pixels
 * within a tolerance, so a single sample shows where pixels landed. The named-lookup test sets an
 * environment variable and the process-wide preferred scale, so it changes state that later tests
 * can see.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageContext.h"

using namespace platform::graphics;
namespace fs = std::filesystem;

namespace {

using Px = std::array<uint8_t, 4>;

// A picture with a distinct colour in each quadrant, to see where pixels went.
Image quadrants(int w, int h, double scale = 1.0) {
    // Tightly packed rows of 4 bytes per pixel. The width is widened to size_t before multiplying,
    // so the product is not formed in int.
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            // Integer w / 2 puts the middle column of an odd width on the right side.
            const bool right = x >= w / 2, bottom = y >= h / 2;
            p[0] = !right && !bottom ? 255 : 0;  // red top left
            p[1] = right && !bottom ? 255 : 0;   // green top right
            p[2] = !right && bottom ? 255 : 0;   // blue bottom left
            p[3] = 255;                          // white bottom right, below
            // Overwrites the bottom-right pixel, which the three conditions above left black, with
            // white.
            if (right && bottom) p[0] = p[1] = p[2] = 255;
        }
    return *Image::fromRGBA(rgba.data(), w, h, 0, false, scale);
}

// Checks all four channels separately, so a failure names the channel that was off.
void expectNear(const Px& got, const Px& want, int tolerance, const char* what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

}  // namespace

TEST(Image, RawPixelsArePremultipliedAndKeptInRGBAOrder) {
    const uint8_t straight[] = {200, 100, 50, 128, 10, 20, 30, 255};
    auto img = Image::fromRGBA(straight, 2, 1);
    ASSERT_TRUE(img);
    // Stored premultiplied: 200 × 128 / 255 ≈ 100.4 → 100, 100 → 50.2 → 50, 50 → 25.1 → 25. The
    // opaque pixel is unchanged.
    EXPECT_EQ(img->pixel(0, 0), (Px{100, 50, 25, 128}));
    EXPECT_EQ(img->pixel(1, 0), (Px{10, 20, 30, 255}));
    // Dividing back out of a premultiplied byte loses precision, hence a tolerance of 2.
    expectNear(img->straightPixel(0, 0), {200, 100, 50, 128}, 2, "unpremultiplied");
    // A read outside the picture gives transparent black rather than failing.
    EXPECT_EQ(img->pixel(5, 0), (Px{0, 0, 0, 0}));

    // RGB rows with a padded stride.
    const uint8_t rgb[] = {1, 2, 3, 9, 9, 4, 5, 6, 9, 9};
    // Width 1, height 2, stride 5: each row holds 3 colour bytes and 2 padding bytes, so row 1
    // starts at byte 5 with {4, 5, 6}.
    auto opaque = Image::fromRGB(rgb, 1, 2, 5);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->pixel(0, 1), (Px{4, 5, 6, 255}));

    EXPECT_FALSE(Image::fromRGBA(straight, 0, 1));
    // Two pixels need 8 bytes per row, so a stride of 4 is rejected.
    EXPECT_FALSE(Image::fromRGBA(straight, 2, 1, 4));  // stride shorter than a row
    EXPECT_FALSE(Image::fromRGBA(nullptr, 2, 1));
}

TEST(Image, PNGRoundTripKeepsPixelsAndAlpha) {
    // Includes a half-transparent pixel and a fully transparent one, so alpha must survive the
    // round trip.
    const uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255};
    auto img = Image::fromRGBA(rgba, 2, 2);
    ASSERT_TRUE(img);
    const Bytes png = img->encodePNG();
    // A valid PNG is at least longer than its 8-byte signature.
    ASSERT_GT(png.size(), 8u);
    auto back = Image::decode(png);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width(), 2);
    ASSERT_EQ(back->height(), 2);
    // Tolerance 1 absorbs rounding when premultiplied values pass through the encoder's straight
    // alpha.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) expectNear(back->pixel(x, y), img->pixel(x, y), 1, "png");

    DecodeOptions tight;
    tight.maxPixels = 3;
    // The picture has 4 pixels, one more than the limit allows.
    EXPECT_FALSE(Image::decodePNG(png.data(), png.size(), tight));

    // A header that claims a huge picture is refused before anything is allocated.
    Bytes huge = png;
    huge[16] = 0x00, huge[17] = 0x01, huge[18] = 0x00, huge[19] = 0x00;  // width 65536
    EXPECT_FALSE(Image::decode(huge));
    // Half a file must fail cleanly rather than give a partial image.
    Bytes truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    EXPECT_FALSE(Image::decode(truncated));
    EXPECT_FALSE(Image::decode(Bytes{1, 2, 3}));
}

TEST(Image, JPEGRoundTripQualityAndBounds) {
    const Image img = quadrants(64, 48);
    const Bytes high = img.encodeJPEG(0.9);
    const Bytes low = img.encodeJPEG(0.1);
    ASSERT_FALSE(high.empty());
    ASSERT_FALSE(low.empty());
    // Lower quality is expected to compress harder.
    EXPECT_LT(low.size(), high.size());

    auto back = Image::decode(high);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 64);
    EXPECT_EQ(back->height(), 48);
    // Samples sit in the middle of each 32 × 24 quadrant, away from the colour edges. The
    // tolerance 12 covers lossy compression.
    expectNear(back->pixel(8, 8), {255, 0, 0, 255}, 12, "top left red");
    expectNear(back->pixel(56, 8), {0, 255, 0, 255}, 12, "top right green");
    expectNear(back->pixel(8, 40), {0, 0, 255, 255}, 12, "bottom left blue");
    expectNear(back->pixel(56, 40), {255, 255, 255, 255}, 12, "bottom right white");

    DecodeOptions bound;
    // One pixel short of 64 × 48 = 3072 is enough to refuse the decode.
    bound.maxPixels = 64 * 48 - 1;
    EXPECT_FALSE(Image::decodeJPEG(high.data(), high.size(), bound));

    // Thumbnails: the smallest scale that still covers the size asked for.
    struct Case {
        int minW, minH, w, h;
    } cases[] = {{8, 6, 8, 6}, {9, 1, 16, 12}, {30, 0, 32, 24}, {64, 48, 64, 48}, {100, 100, 64, 48}};
    for (const Case& c : cases) {
        DecodeOptions thumb;
        thumb.minWidth = c.minW;
        thumb.minHeight = c.minH;
        auto t = Image::decodeJPEG(high.data(), high.size(), thumb);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->width(), c.w) << c.minW << "x" << c.minH;
        EXPECT_EQ(t->height(), c.h) << c.minW << "x" << c.minH;
    }
    // A bound checked against the scaled size lets a large picture through as a thumbnail.
    DecodeOptions thumbBound;
    // With minWidth 8 the 1/8 scale gives 8 × 6 = 48 pixels, within this bound, even though the
    // full 3072 is not.
    thumbBound.maxPixels = 8 * 6;
    thumbBound.minWidth = 8;
    EXPECT_TRUE(Image::decodeJPEG(high.data(), high.size(), thumbBound));

    Bytes cut(high.begin(), high.begin() + 20);
    EXPECT_FALSE(Image::decode(cut));
    // A default-constructed image has no pixels and encodes to no bytes.
    EXPECT_TRUE(Image().encodeJPEG(0.8).empty());
}

TEST(Image, OrientationTurnsTheDisplayedPicture) {
    // 4 × 2 pixels at scale 2 are 2 × 1 points.
    const Image stored = quadrants(4, 2, 2.0);  // 2 × 1 points at scale 2
    struct Case {
        ImageOrientation o;
        int w, h;
        Px topLeft;
    } cases[] = {
        {ImageOrientation::Up, 4, 2, {255, 0, 0, 255}},
        {ImageOrientation::Down, 4, 2, {255, 255, 255, 255}},
        {ImageOrientation::Left, 2, 4, {0, 255, 0, 255}},       // turned counter-clockwise
        {ImageOrientation::Right, 2, 4, {0, 0, 255, 255}},      // turned clockwise
        {ImageOrientation::UpMirrored, 4, 2, {0, 255, 0, 255}},
        {ImageOrientation::DownMirrored, 4, 2, {0, 0, 255, 255}},
        {ImageOrientation::LeftMirrored, 2, 4, {255, 0, 0, 255}},  // transpose
        {ImageOrientation::RightMirrored, 2, 4, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        Image img = stored;
        img.setOrientation(c.o);
        const Size pts = img.size();
        // size() is in points and swaps sides for the four sideways orientations. For Left, the
        // upright 2 × 4 pixels over scale 2 give 1 × 2 points.
        EXPECT_DOUBLE_EQ(pts.width, c.w / 2.0) << static_cast<int>(c.o);
        EXPECT_DOUBLE_EQ(pts.height, c.h / 2.0) << static_cast<int>(c.o);
        // upright() bakes the orientation into the pixels and keeps the scale, so each case's
        // first pixel identifies the turn. Down is a half turn, for example, so the white
        // bottom-right quadrant comes to the top left.
        const Image up = img.upright();
        EXPECT_EQ(up.orientation(), ImageOrientation::Up);
        ASSERT_EQ(up.width(), c.w);
        ASSERT_EQ(up.height(), c.h);
        EXPECT_EQ(up.scale(), 2.0);
        EXPECT_EQ(up.pixel(0, 0), c.topLeft) << static_cast<int>(c.o);
    }
}

TEST(Image, DrawsIntoAContextAtItsScaleAndCropsInPixels) {
    const Image img = quadrants(4, 4);
    // Pixel size is points times scale: 8 × 2 by 4 × 2.
    ImageContext ctx({8, 4}, 2.0);  // 16 × 8 pixels
    ASSERT_TRUE(ctx.valid());
    // The destination is in points: {4, 0, 4, 4} covers pixels 8 to 15 across and 0 to 7 down,
    // stretching the 4 × 4 picture to 8 × 8.
    img.draw(ctx.cairo(), {4, 0, 4, 4});
    const Image out = ctx.image();
    EXPECT_EQ(out.width(), 16);
    EXPECT_EQ(out.scale(), 2.0);
    // The left half was never drawn and stays transparent.
    EXPECT_EQ(out.pixel(1, 1), (Px{0, 0, 0, 0}));
    // Pixel 9 is the second column of the drawn picture, still inside its red top-left quadrant.
    EXPECT_EQ(out.pixel(9, 1), (Px{255, 0, 0, 255}));
    EXPECT_EQ(out.pixel(15, 7), (Px{255, 255, 255, 255}));

    ImageContext half({4, 4});
    img.draw(half.cairo(), {0, 0, 4, 4}, 0.5);
    // At alpha 0.5, opaque red becomes premultiplied 255 × 0.5 ≈ 128 in red and alpha.
    expectNear(half.image().pixel(0, 0), {128, 0, 0, 128}, 1, "half alpha");

    // The crop rectangle is clipped to the 4 × 4 picture: x 2 to 3 and y 0 to 1, the green
    // quadrant.
    const Image part = img.cropped({2, 0, 10, 2});
    EXPECT_EQ(part.width(), 2);
    EXPECT_EQ(part.height(), 2);
    EXPECT_EQ(part.pixel(0, 0), (Px{0, 255, 0, 255}));
    // A rectangle wholly outside gives an empty image.
    EXPECT_TRUE(img.cropped({10, 10, 2, 2}).isEmpty());

    // Through a Cairo surface and back.
    cairo_surface_t* s = img.createSurface();
    auto again = Image::fromSurface(s);
    // The surface from createSurface is released by the caller once converted.
    cairo_surface_destroy(s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixel(3, 3), img.pixel(3, 3));
}

TEST(Image, CapInsetsKeepTheCornersWhenStretched) {
    // 3 × 3: red corners, green middle.
    std::vector<uint8_t> rgba(3 * 3 * 4);
    // i is y × 3 + x, so 0, 2, 6 and 8 are the four corners. The blue channel stays 0 from the
    // vector's zero fill.
    for (int i = 0; i < 9; ++i) {
        const bool corner = i == 0 || i == 2 || i == 6 || i == 8;
        rgba[i * 4 + 0] = corner ? 255 : 0;
        rgba[i * 4 + 1] = corner ? 0 : 255;
        rgba[i * 4 + 3] = 255;
    }
    // Insets of 1 on every side keep the one-pixel corners at their own size and stretch only the
    // edges and the middle.
    const Image img = Image::fromRGBA(rgba.data(), 3, 3)->withCapInsets({1, 1, 1, 1});
    ImageContext ctx({20, 10});
    img.draw(ctx.cairo(), {0, 0, 20, 10});
    const Image out = ctx.image();
    EXPECT_EQ(out.pixel(0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(out.pixel(19, 9), (Px{255, 0, 0, 255}));
    EXPECT_EQ(out.pixel(10, 5), (Px{0, 255, 0, 255}));
    EXPECT_EQ(out.pixel(1, 0), (Px{0, 255, 0, 255}));  // the top edge stretches, the corner does not
}

TEST(Image, PatternColourTilesFromTheOrigin) {
    const uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 255};
    // A 2 × 1 tile: red then blue.
    const Color tile = Color::pattern(makeImage(*Image::fromRGBA(rgba, 2, 1)));
    ImageContext ctx({6, 2});
    // The fill starts at x = 1, but the tile is anchored at the canvas origin. Column 1 therefore
    // shows the tile's blue second pixel and column 2 its red first one.
    fillRect(ctx.cairo(), {1, 0, 5, 2}, tile);
    fillRect(ctx.cairo(), {0, 0, 1, 1}, Color::clear());
    const Image out = ctx.image();
    // Column 0 lies outside the pattern fill, so only the clear fill touched it.
    EXPECT_EQ(out.pixel(0, 0), (Px{0, 0, 0, 0}));
    EXPECT_EQ(out.pixel(1, 1), (Px{0, 0, 255, 255}));
    EXPECT_EQ(out.pixel(2, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(out.pixel(5, 1), (Px{0, 0, 255, 255}));
    EXPECT_TRUE(Color::pattern(nullptr).isClear());
    // Premultiplied: 255 × 0.5 = 127.5 → 128 and 255 × 0.5 × 0.5 = 63.75 → 64.
    EXPECT_EQ(Color(1, 0.5, 0, 0.5).premultipliedRGBA(), (Px{128, 64, 0, 128}));
}

TEST(Image, NamedLooksUpScaleAndExtensionUnderTheResources) {
    // A folder named by process id, so concurrent runs do not share files.
    const fs::path dir = fs::temp_directory_path() / ("kv-images-" + std::to_string(::getpid()));
    fs::create_directories(dir / "images");
    ::setenv("KAVELIN_RESOURCES", dir.c_str(), 1);
    auto write = [&](const fs::path& p, int w, int h) { ASSERT_TRUE(Image(w, h).writePNG(p.string())); };
    write(dir / "images" / "bg.png", 4, 4);
    write(dir / "images" / "bg@2x.png", 8, 8);
    write(dir / "images" / "only1x.png", 3, 3);
    // Only a double-scale file, and at the resources' top level rather than under images.
    write(dir / "naviBarBg@2x.png", 6, 2);
    {
        std::ofstream jpg(dir / "images" / "photo.jpg", std::ios::binary);
        const Bytes data = Image(5, 5).encodeJPEG(0.8);
        jpg.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }

    // With a preferred scale of 2 the @2x file is chosen over the plain one.
    Image::setPreferredScale(2.0);
    auto bg = Image::named("bg.png");
    ASSERT_TRUE(bg);
    EXPECT_EQ(bg->width(), 8);
    EXPECT_EQ(bg->scale(), 2.0);
    // 8 pixels at scale 2 are 4 points.
    EXPECT_EQ(bg->size(), (Size{4, 4}));
    // A second lookup returns the same shared pointer.
    EXPECT_EQ(Image::named("bg.png"), bg);  // cached
    EXPECT_EQ(Image::named("bg")->width(), 8);
    EXPECT_EQ(Image::named("only1x")->scale(), 1.0);
    // 6 × 2 pixels at scale 2 are 3 × 1 points.
    EXPECT_EQ(Image::named("naviBarBg")->size(), (Size{3, 1}));  // found at the resources' top level
    EXPECT_EQ(Image::named("bg@2x.png")->scale(), 2.0);
    // The lookup tries other extensions, so the JPEG is found by its stem.
    EXPECT_EQ(Image::named("photo")->width(), 5);
    EXPECT_FALSE(Image::named("missing.png"));
    // A name that climbs out of the resources folder is refused.
    EXPECT_FALSE(Image::named("../images/bg.png"));

    Image::setPreferredScale(1.0);
    // After the scale changes, the 1x file is returned instead of the entry cached for scale 2.
    EXPECT_EQ(Image::named("bg.png")->width(), 4);
    EXPECT_EQ(Image::named("naviBarBg")->scale(), 2.0);  // the other scale when that is all there is
    // The environment variable is left set to a folder that no longer exists.
    fs::remove_all(dir);
}

// Non-finite geometry draws nothing and leaves the context usable for what follows; absurd canvas
// sizes give an invalid context rather than an undefined conversion.
TEST(Image, NonFiniteGeometryNeitherDrawsNorSpoilsTheContext) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Image img = quadrants(4, 4);
    // NaN origin, NaN width, infinite height, and an infinite origin with infinite width.
    for (const Rect& bad : {Rect{nan, 0, 4, 4}, Rect{0, 0, nan, 4}, Rect{0, 0, 4, inf}, Rect{-inf, 0, inf, 4}}) {
        ImageContext ctx({8, 4});
        img.draw(ctx.cairo(), bad);
        // Filling afterwards shows whether the bad draw left the context in an error state.
        fillRect(ctx.cairo(), {4, 0, 4, 4}, Color::red());
        EXPECT_EQ(cairo_status(ctx.cairo()), CAIRO_STATUS_SUCCESS) << bad.toString();
        EXPECT_EQ(ctx.image().pixel(6, 2), (Px{255, 0, 0, 255})) << bad.toString();
    }
    // Infinite width, sides far beyond int range, and a NaN height are each expected to give an
    // invalid context.
    for (const Size& huge : {Size{inf, 10}, Size{1e300, 1e300}, Size{10, nan}})
        EXPECT_FALSE(ImageContext(huge).valid());
    // A finite size with an overflowing scale is refused the same way.
    EXPECT_FALSE(ImageContext({10, 10}, 1e300).valid());
}
