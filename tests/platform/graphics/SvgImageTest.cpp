/*
 * Checks lookup of vector artwork by name. An SVG in the artwork folder under the resources folder
 * is rendered at the preferred scale. A PNG in the images folder takes precedence over it. A
 * broken document gives null with one log line, and a document cannot pull in files outside
 * itself. A fixture gives each test a fresh temporary resources folder, points the environment
 * variable at it and clears the process-wide name cache around each test, so lookups never answer
 * from another test's files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/graphics/SvgImage.h"

using namespace platform::graphics;
namespace fs = std::filesystem;

namespace {

using Px = std::array<uint8_t, 4>;

// A resources folder of its own, with artwork written by the test.
class NamedArtwork : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs apart.
        dir_ = fs::temp_directory_path() / ("kv-artwork-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "artwork");
        fs::create_directories(dir_ / "images");
        ::setenv("KAVELIN_RESOURCES", dir_.c_str(), 1);
        // Without this, a name cached by an earlier test could answer instead of this folder's
        // artwork.
        Image::clearNamedCache();
    }
    void TearDown() override {
        Image::clearNamedCache();
        // Reset to 2.0 whatever it was before, because the tests change the process-wide scale.
        Image::setPreferredScale(2.0);
        ::unsetenv("KAVELIN_RESOURCES");
        fs::remove_all(dir_);
    }
    void writeArtwork(const std::string& name, const std::string& text) {
        // Binary mode writes the text byte for byte.
        std::ofstream(dir_ / "artwork" / name, std::ios::binary) << text;
    }

    fs::path dir_;
};

// 30 × 20 points: red on the left half, blue on the right.
const char* const kTwoHalves = R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20" viewBox="0 0 30 20">
  <rect width="15" height="20" fill="#ff0000"/><rect x="15" width="15" height="20" fill="#0000ff"/></svg>)";

}  // namespace

TEST_F(NamedArtwork, DrawsTheSvgAtThePreferredScaleWithItsSizeInPoints) {
    writeArtwork("halves.svg", kTwoHalves);
    for (double scale : {1.0, 2.0}) {
        Image::setPreferredScale(scale);
        // The cache is cleared per scale so each pass renders afresh.
        Image::clearNamedCache();
        // A .png name, a bare stem and an @2x name all resolve to the SVG, which the test expects
        // to be drawn at the preferred scale each time.
        for (const char* name : {"halves.png", "halves", "halves@2x.png"}) {
            SCOPED_TRACE(std::string(name) + " at scale " + std::to_string(scale));
            const ImagePtr img = Image::named(name);
            ASSERT_TRUE(img);
            EXPECT_EQ(img->scale(), scale);
            EXPECT_EQ(img->width(), 30 * scale);
            EXPECT_EQ(img->height(), 20 * scale);
            EXPECT_EQ(img->size(), (Size{30, 20}));
            // Whole points land on whole pixels: the halves meet without a blended column.
            EXPECT_EQ(img->pixel(static_cast<int>(15 * scale) - 1, 0), (Px{255, 0, 0, 255}));
            EXPECT_EQ(img->pixel(static_cast<int>(15 * scale), img->height() - 1), (Px{0, 0, 255, 255}));
        }
        EXPECT_EQ(Image::named("halves.png"), Image::named("halves.png"));  // cached
    }
}

TEST_F(NamedArtwork, APngAmongTheResourcesComesFirstAndAMissingNameGivesNull) {
    writeArtwork("halves.svg", kTwoHalves);
    // This 4 × 4 PNG must win over the 30-point SVG of the same stem.
    ASSERT_TRUE(Image(4, 4).writePNG((dir_ / "images" / "halves.png").string()));
    Image::setPreferredScale(1.0);
    ASSERT_TRUE(Image::named("halves.png"));
    EXPECT_EQ(Image::named("halves.png")->width(), 4);
    EXPECT_FALSE(Image::named("missing.png"));
    EXPECT_FALSE(Image::named("missing"));
    // A name leading out of the artwork folder is refused.
    EXPECT_FALSE(Image::named("../artwork/halves"));
}

TEST_F(NamedArtwork, ABrokenSvgGivesNullAndOneLogLine) {
    struct Case {
        const char* what;
        const char* text;
    };
    const Case cases[] = {
        {"not XML", "this is not a picture"},
        {"cut short", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width=)"},
        {"empty", ""},
        {"no size", R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="4" height="4"/></svg>)"},
        {"zero size", R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="10"/>)"},
        {"too large", R"(<svg xmlns="http://www.w3.org/2000/svg" width="40000" height="10"/>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses the same file name, so the cache is cleared to make each lookup read
        // the new text.
        Image::clearNamedCache();
        writeArtwork("broken.svg", c.text);
        testing::internal::CaptureStderr();
        const ImagePtr img = Image::named("broken.png");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(img);
        EXPECT_NE(log.find("artwork"), std::string::npos) << log;
        EXPECT_NE(log.find("broken.svg"), std::string::npos) << log;
        // Exactly one newline means one log line per failed lookup, naming both the folder and the
        // file.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// A document cannot reach other files: an external image is not drawn, the rest is.
TEST_F(NamedArtwork, ADocumentDrawsNothingFromOutsideItself) {
    // A real image sits beside the document, so only the rule against external references keeps it
    // from being drawn.
    ASSERT_TRUE(Image::fromRGBA(std::array<uint8_t, 4>{0, 255, 0, 255}.data(), 1, 1)->writePNG(
        (dir_ / "artwork" / "green.png").string()));
    writeArtwork("outside.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
        width="10" height="10"><image width="10" height="10" xlink:href="green.png"/></svg>)");
    Image::setPreferredScale(1.0);
    const ImagePtr img = Image::named("outside");
    ASSERT_TRUE(img);
    // The centre stays transparent: the image element drew nothing.
    EXPECT_EQ(img->pixel(5, 5), (Px{0, 0, 0, 0}));
}
