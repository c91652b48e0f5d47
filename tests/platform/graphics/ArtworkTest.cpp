/*
 * Checks the bundled artwork against the tables of its README. Each pattern must tile without
 * seams, and each SVG source in the artwork folder must appear in the tables. The parameterised
 * fixture sets the preferred scale and clears the named-image cache before each test, then
 * restores scale 2 afterwards, so images cached at one scale never serve the other.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageContext.h"

using namespace platform::graphics;
namespace fs = std::filesystem;

// The app's own artwork, checked against the list the screens are written from
// (resources/artwork/README.md): every name there loads at @1x and @2x with the size given there.

namespace {

// One entry of a README row: its name, its size in points, and whether the size cell mentions a
// pattern.
struct Documented {
    std::string name;
    Size size;
    bool pattern = false;
};

fs::path artworkDir() { return fs::path(Image::resourcesDirectory()) / "artwork"; }

// The rows "| `name`, `name` | W × H[, pattern…] | …" of the README's tables.
std::vector<Documented> documentedArtwork() {
    std::vector<Documented> out;
    std::ifstream in(artworkDir() / "README.md");
    const std::regex tick("`([^`]+)`");
    const std::regex size(R"(^\s*(\d+) × (\d+))");
    for (std::string line; std::getline(in, line);) {
        // Only rows whose first cell starts with a backticked name are used; headers and separator
        // rows are skipped.
        if (line.rfind("| `", 0) != 0) continue;
        // The next two "|" bound the name cell and the size cell; rows without both are skipped.
        const size_t nameEnd = line.find('|', 1);
        const size_t sizeEnd = line.find('|', nameEnd + 1);
        if (nameEnd == std::string::npos || sizeEnd == std::string::npos) continue;
        const std::string names = line.substr(1, nameEnd - 1);
        const std::string sizeCell = line.substr(nameEnd + 1, sizeEnd - nameEnd - 1);
        std::smatch m;
        if (!std::regex_search(sizeCell, m, size)) continue;  // the palette's rows
        const Size s{std::stod(m[1]), std::stod(m[2])};
        // A row such as "| `a`, `b` | 20 × 10 |" yields two entries, both sized 20×10.
        for (auto it = std::sregex_iterator(names.begin(), names.end(), tick); it != std::sregex_iterator(); ++it)
            out.push_back({(*it)[1], s, sizeCell.find("pattern") != std::string::npos});
    }
    return out;
}

// The source a name is drawn from: without ".png" and "@2x".
std::string sourceStem(std::string name) {
    for (const std::string tail : {".png", "@2x"})
        if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            name.resize(name.size() - tail.size());
    return name;
}

class Artwork : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        // The scale is set before the cache is cleared, so every lookup in the test loads anew at
        // this scale.
        Image::setPreferredScale(GetParam());
        Image::clearNamedCache();
        documented_ = documentedArtwork();
        ASSERT_GT(documented_.size(), 50u) << "the README's tables were not found or not read";
    }
    void TearDown() override {
        Image::clearNamedCache();
        // Leaves the preferred scale at 2.0 after each test.
        Image::setPreferredScale(2.0);
    }
    std::vector<Documented> documented_;
};

}  // namespace

TEST_P(Artwork, EveryDocumentedNameLoadsWithItsDocumentedSize) {
    const double scale = GetParam();
    for (const Documented& d : documented_) {
        SCOPED_TRACE(d.name);
        const ImagePtr img = Image::named(d.name);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->size(), d.size);
        EXPECT_EQ(img->scale(), scale);
        EXPECT_EQ(img->width(), d.size.width * scale);
        EXPECT_EQ(img->height(), d.size.height * scale);
        bool drawn = false;
        // Scans up to the first pixel with nonzero alpha, so a fully transparent image fails.
        for (int y = 0; y < img->height() && !drawn; ++y)
            for (int x = 0; x < img->width() && !drawn; ++x) drawn = img->pixel(x, y)[3] > 0;
        EXPECT_TRUE(drawn) << "nothing visible";
    }
}

// A pattern repeats pixel for pixel: tiled over two tiles each way it shows no seam, no blended edge.
TEST_P(Artwork, PatternsTileWithoutSeams) {
    int patterns = 0;
    for (const Documented& d : documented_) {
        if (!d.pattern) continue;
        ++patterns;
        SCOPED_TRACE(d.name);
        const ImagePtr tile = Image::named(d.name);
        ASSERT_TRUE(tile);
        // Twice the tile each way at the same scale, so every seam between copies is crossed once
        // in each direction.
        ImageContext ctx({d.size.width * 2, d.size.height * 2}, GetParam());
        fillRect(ctx.cairo(), {{0, 0}, ctx.size()}, Color::pattern(tile));
        const Image tiled = ctx.image();
        ASSERT_EQ(tiled.width(), tile->width() * 2);
        int mismatches = 0;
        for (int y = 0; y < tiled.height(); ++y)
            for (int x = 0; x < tiled.width(); ++x) {
                const auto want = tile->pixel(x % tile->width(), y % tile->height());
                // A pixel is wrong if the tile is not opaque there, or if the tiled copy differs
                // from the tile at the same position taken modulo the tile size.
                if (want[3] != 255 || tiled.pixel(x, y) != want) ++mismatches;
            }
        EXPECT_EQ(mismatches, 0) << "pixels that are not opaque or not repeated exactly";
    }
    // At least 8 rows must be marked as patterns, so a parse that loses the marker fails here.
    EXPECT_GE(patterns, 8);
}

TEST(ArtworkSources, EveryOneIsDocumented) {
    std::set<std::string> stems;
    for (const Documented& d : documentedArtwork()) stems.insert(sourceStem(d.name));
    ASSERT_FALSE(stems.empty());
    for (const auto& entry : fs::directory_iterator(artworkDir())) {
        if (entry.path().extension() != ".svg") continue;
        EXPECT_TRUE(stems.count(entry.path().stem().string())) << entry.path().filename() << " is not in the README";
    }
}

// Runs the Artwork suite at scales 1 and 2, labelled 1x and 2x in the test output.
INSTANTIATE_TEST_SUITE_P(AtScale, Artwork, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? std::string("1x") : std::string("2x"); });
