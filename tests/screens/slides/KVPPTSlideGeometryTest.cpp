#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "screens/slides/KVPPTSlideGeometry.h"

namespace {

TEST(KVPPTSlideGeometry, FullScreenImageFitsTheSlideIntoTheView) {
    struct Case {
        double viewW, viewH, slideW, slideH;
        int64_t displayW, displayH;
        double width, height, scale;
    };
    const Case cases[] = {
        // 4:3 on a phone: height-bound, scale from the display's height.
        {568, 320, 1024, 768, 1920, 1080, 427, 320, 320.0 / 1080},
        // The display's size never reported: the pen keeps scale 1.
        {568, 320, 1024, 768, 0, 0, 427, 320, 1},
        // A slide wider than the view: width-bound, scale from the display's width.
        {1024, 768, 1920, 600, 1920, 1080, 1024, 320, 1024.0 / 1920},
        // Exactly the view's proportions: height-bound.
        {1024, 768, 1024, 768, 2048, 1536, 1024, 768, 0.5},
    };
    for (const Case& c : cases) {
        const KVPPTFullScreenFit fit = KVPPTFitFullScreenImage(c.viewW, c.viewH, c.slideW, c.slideH, c.displayW, c.displayH);
        EXPECT_DOUBLE_EQ(fit.annotationImageWidth, c.width) << c.slideW << "x" << c.slideH;
        EXPECT_DOUBLE_EQ(fit.annotationImageHeight, c.height) << c.slideW << "x" << c.slideH;
        EXPECT_DOUBLE_EQ(fit.scaleFactor, c.scale) << c.slideW << "x" << c.slideH;
    }
}

TEST(KVPPTSlideGeometry, ThumbnailRowsFromTheListAndTheSlide) {
    struct Case {
        double listW, listH, slideW, slideH;
        bool tablet;
        double cellHeight;
        int32_t rows, half;
    };
    const Case cases[] = {
        {140, 260, 1024, 768, false, 105, 2, 1},  // phone: width × 3/4, 260 / 105 = 2.47
        {140, 600, 1024, 768, false, 105, 5, 2},  // five rows fit: half is 2
        {984, 180, 1024, 768, true, 135, 7, 3},   // tablet strip: turned, its height runs along the slide
    };
    for (const Case& c : cases) {
        const KVPPTThumbnailFit fit = KVPPTFitThumbnails(c.listW, c.listH, c.slideW, c.slideH, c.tablet);
        EXPECT_DOUBLE_EQ(fit.cellHeight, c.cellHeight);
        EXPECT_EQ(fit.rows, c.rows);
        EXPECT_EQ(fit.half, c.half);
    }
}

TEST(KVPPTSlideGeometry, BadSlideSizesAreRefusedAndDivideByNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (auto [w, h] : {std::pair{0.0, 768.0}, {1024.0, 0.0}, {-1.0, 768.0}, {nan, 768.0}, {1024.0, inf}}) {
        EXPECT_FALSE(KVPPTSlideSizeIsValid(w, h)) << w << "x" << h;
        const KVPPTThumbnailFit thumbs = KVPPTFitThumbnails(140, 260, w, h, false);
        EXPECT_EQ(thumbs.rows, 0);
        const KVPPTFullScreenFit full = KVPPTFitFullScreenImage(568, 320, w, h, 1920, 1080);
        EXPECT_EQ(full.annotationImageWidth, 0);
    }
    EXPECT_TRUE(KVPPTSlideSizeIsValid(1024, 768));
}

TEST(KVPPTSlideGeometry, PrefetchWindowAroundThePage) {
    struct Case {
        int64_t current;
        int32_t rows, half;
        uint64_t total;
        int64_t first, last;
    };
    const Case cases[] = {
        {5, 2, 1, 20, 3, 7},     // the example: half + 1 on each side
        {1, 5, 2, 3, -4, 6},     // near the start: n on each side (clamped to the deck later)
        {20, 2, 1, 20, 18, 22},  // at the end: c + half > total
        {10, 0, 0, 20, 9, 11},   // no rows fit: the page and its neighbours
        {0, 2, 1, 20, -2, 2},    // no page yet
    };
    for (const Case& c : cases) {
        KVPPTThumbnailFit fit;
        fit.rows = c.rows;
        fit.half = c.half;
        const auto window = KVPPTPrefetchWindow(c.current, fit, c.total);
        EXPECT_EQ(window.first, c.first) << "page " << c.current;
        EXPECT_EQ(window.second, c.last) << "page " << c.current;
    }
    EXPECT_EQ(KVPPTPageTurnWindow(6, 5), (std::pair<int64_t, int64_t>{3, 9}));
    EXPECT_EQ(KVPPTPageTurnWindow(1, 0), (std::pair<int64_t, int64_t>{0, 2}));
}

}  // namespace
