/*
 * Checks that the QR code reader returns each code's exact text, its type and four corners for
 * pictures built with the camera test support. A code may fill the picture or be pasted into a
 * larger white one. Pictures without a code must give an empty result. Two codes side by side must
 * both be found, with bounds given as fractions of the picture. A picture over the reader's pixel
 * budget is read smaller, but its corners are reported in the original picture's pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "CameraTestSupport.h"
#include "platform/camera/QRCodeReader.h"

using namespace cameratest;
using platform::camera::QRCodeReader;

namespace {

// A deterministic noisy grey picture: what a camera sees of a textured wall.
Image noisePicture(int width, int height) {
    Image picture(width, height);
    // A fixed seed gives the same picture on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    // Steps four bytes per pixel over stride times height, so any row padding is filled too.
    for (size_t i = 0; i < picture.stride() * static_cast<size_t>(height); i += 4) {
        // A linear congruential step; only its top byte is used below, since the low bits of such
        // a generator repeat quickly.
        seed = seed * 1664525u + 1013904223u;
        const auto grey = static_cast<uint8_t>(seed >> 24);
        // The same value in the first three channels makes a grey pixel, and the fourth byte is
        // set fully opaque.
        picture.data()[i] = picture.data()[i + 1] = picture.data()[i + 2] = grey;
        picture.data()[i + 3] = 255;
    }
    return picture;
}

}  // namespace

TEST(QRCodeReader, ReadsWhatTheCodeSays) {
    struct Case {
        const char* name;
        std::string text;
        int modulePixels;
        int canvas;  // 0: the code alone; else pasted into a white square of this side
    };
    const Case cases[] = {
        {"payload", "uABC123\niwKgBCg==", 8, 0},
        {"small modules in a larger picture", "uABC123\niwKgBCg==", 3, 640},
        {"junk lines around the address", "x123\n\n#!%\niwKgBCsCoAQs=\r\nzz\nuf00dab12", 6, 0},
        {"carriage returns are kept", "uA\r\niwKgBCg==\r\n", 6, 0},
    };
    // One reader serves every case, so each read must not depend on the ones before it.
    QRCodeReader reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto code = codePicture(c.text, c.modulePixels);
        ASSERT_TRUE(code);
        // With canvas 0 the code picture is read as it is; otherwise the code goes at x 100, y 60
        // of a square white picture.
        const Image picture = c.canvas ? withCodeAt(whitePicture(c.canvas, c.canvas), *code, 100, 60) : *code;
        const auto found = reader.read(picture);
        // ASSERT rather than EXPECT ends the case before found[0] is read from an empty result.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].type, platform::camera::kMetadataObjectTypeQRCode);
        EXPECT_EQ(found[0].stringValue, c.text);
        EXPECT_EQ(found[0].corners.size(), 4u);
    }
}

TEST(QRCodeReader, FindsNothingWhereThereIsNoCode) {
    QRCodeReader reader;
    Image black(320, 240);
    std::fill(black.data(), black.data() + black.stride() * 240, 0);
    // Every fourth byte from offset 3 is set to 255, so the picture is black but opaque rather
    // than transparent.
    for (uint8_t* p = black.data() + 3; p < black.data() + black.stride() * 240; p += 4) *p = 255;
    const Image pictures[] = {whitePicture(640, 480), noisePicture(640, 480), black, Image(1, 1)};
    for (const auto& picture : pictures) EXPECT_TRUE(reader.read(picture).empty());
    // A default-built image must also give an empty result.
    EXPECT_TRUE(reader.read(Image()).empty());
}

TEST(QRCodeReader, FindsEveryCodeInView) {
    auto left = codePicture("uLEFT\niwKgBCg==", 6);
    auto right = codePicture("uRIGHT\niCgAAAQ==", 6);
    ASSERT_TRUE(left && right);
    Image picture = withCodeAt(whitePicture(900, 400), *left, 20, 40);
    // The right code starts at x 480 of 900, just past the middle, so each code lies wholly in one
    // half.
    picture = withCodeAt(std::move(picture), *right, 480, 40);

    const auto found = QRCodeReader().read(picture);
    ASSERT_EQ(found.size(), 2u);
    // The order of the results is not fixed, so the texts are sorted before comparing.
    std::vector<std::string> texts{found[0].stringValue, found[1].stringValue};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"uLEFT\niwKgBCg==", "uRIGHT\niCgAAAQ=="}));
    for (const auto& object : found) {
        // Each box lies in its own half of the picture.
        const bool isLeft = object.stringValue.rfind("uLEFT", 0) == 0;
        const auto& box = object.bounds;
        EXPECT_GE(box.origin.x, isLeft ? 0.0 : 0.5);
        EXPECT_LE(box.origin.x + box.size.width, isLeft ? 0.5 : 1.0);
        // Each box must cover more than a tenth of the picture's width.
        EXPECT_GT(box.size.width, 0.1);
    }
}

TEST(QRCodeReader, ScalesALargePictureDownBeforeReadingAndReportsCornersInItsPixels) {
    auto code = codePicture("uBIG\niwKgBCg==", 16);
    ASSERT_TRUE(code);
    const int x = 900, y = 700;
    const Image picture = withCodeAt(whitePicture(1600, 1600), *code, x, y);
    // Read at a quarter of a megapixel: the 2.56-megapixel picture is scaled down to a fifth of its size.
    QRCodeReader reader(500 * 500);
    const auto found = reader.read(picture);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].stringValue, "uBIG\niwKgBCg==");
    // The code's modules start after its quiet zone of four modules.
    const double first = 4 * 16;
    // Starting far above any coordinate lets the first corner set both minima.
    double left = 1e9, top = 1e9;
    for (const auto& corner : found[0].corners) {
        left = std::min(left, corner.x);
        top = std::min(top, corner.y);
    }
    // A tolerance of 16 pixels allows up to one module of error.
    EXPECT_NEAR(left, x + first, 16);
    EXPECT_NEAR(top, y + first, 16);
}
