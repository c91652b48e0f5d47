/*
 * Derives the slide-show screen's sizes from the slide proportions: the full-screen image fitted
 * into the view, with its pen width scale, the thumbnail row height with the count of rows that
 * fit, and the page ranges to fetch around the current page. Both fitting functions check the
 * slide size with KVPPTSlideSizeIsValid first and return their struct's defaults when it fails.
 * KVPPTPrefetchWindow reads the rows and half that KVPPTFitThumbnails produces, so that fit has to
 * be computed first.
 */
#include "screens/slides/KVPPTSlideGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool KVPPTSlideSizeIsValid(double width, double height) {
    return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
}

KVPPTFullScreenFit KVPPTFitFullScreenImage(double viewWidth, double viewHeight, double slideWidth, double slideHeight,
                                           int64_t displayWidth, int64_t displayHeight) {
    KVPPTFullScreenFit fit;
    if (!KVPPTSlideSizeIsValid(slideWidth, slideHeight)) return fit;
    // The width of the slide scaled to the view's full height.
    const double fullHeightWidth = std::ceil(viewHeight * (slideWidth / slideHeight));
    // The slide is fitted by its width when, at the view's full height, it would be wider than the
    // view. Example: a 320×480 view and a 4:3 slide give fullHeightWidth = ceil(480 × 4/3) = 640 >
    // 320, so the image is 320 × ceil(320 × 0.75) = 240, and a 1920-wide display gives a scale of
    // 320/1920 ≈ 0.167.
    if (fullHeightWidth > viewWidth) {
        fit.annotationImageWidth = viewWidth;
        fit.annotationImageHeight = std::ceil(viewWidth * (slideHeight / slideWidth));
        // A display width below 1 (not reported yet) leaves the scale at its default of 1.
        if (displayWidth >= 1) fit.scaleFactor = fit.annotationImageWidth / static_cast<double>(displayWidth);
    } else {
        fit.annotationImageHeight = viewHeight;
        fit.annotationImageWidth = fullHeightWidth;
        if (displayHeight >= 1) fit.scaleFactor = fit.annotationImageHeight / static_cast<double>(displayHeight);
    }
    return fit;
}

namespace {
// Truncates toward zero and clamps into the int32 range. NaN or infinity gives 0, so a division by
// a tiny cell height cannot overflow the row count.
int32_t cutToInt32(double value) {
    if (!std::isfinite(value)) return 0;
    const double cut = std::trunc(value);
    return static_cast<int32_t>(std::clamp(cut, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                           static_cast<double>(std::numeric_limits<int32_t>::max())));
}
}  // namespace

KVPPTThumbnailFit KVPPTFitThumbnails(double listWidth, double listHeight, double slideWidth, double slideHeight,
                                     bool tablet) {
    KVPPTThumbnailFit fit;
    if (!KVPPTSlideSizeIsValid(slideWidth, slideHeight)) return fit;
    const double ratio = slideHeight / slideWidth;
    // The tablet's list is turned: its height runs along the strip's width.
    fit.cellHeight = (tablet ? listHeight : listWidth) * ratio;
    // Example: a phone list 320 wide and 480 high with a 4:3 slide gives ratio 0.75, cellHeight
    // 240, visible 2, rows 2 and half 1. A zero cell height, from a zero-wide list, gives 0 rows.
    const double visible = fit.cellHeight > 0 ? (tablet ? listWidth : listHeight) / fit.cellHeight : 0;
    fit.rows = cutToInt32(visible);
    // Half is rounded down, so 5 rows give 2.
    fit.half = cutToInt32(static_cast<float>(fit.rows) * 0.5f);
    return fit;
}

std::pair<int64_t, int64_t> KVPPTPrefetchWindow(int64_t current, const KVPPTThumbnailFit& fit, uint64_t total) {
    const int64_t half = fit.half;
    const int64_t rows = fit.rows;
    // The current page counts as near an end when it lies within half of page 1 or within half of
    // the last page. Example: current 1 with half 1 gives 0 < 1, so the window is {-1, 3}. Page 5
    // of 10 with half 1 gives {3, 7}.
    const bool nearAnEnd = current - half < 1 ||
                           (current + half > 0 && static_cast<uint64_t>(current + half) > total);
    if (nearAnEnd) return {current - rows, current + rows};
    return {current - (half + 1), current + (half + 1)};
}

std::pair<int64_t, int64_t> KVPPTPageTurnWindow(int64_t current, long visibleRows) {
    // Example: 5 visible rows give k = 3, so page 4 gives {1, 7}.
    const int64_t k = visibleRows / 2 + 1;
    return {current - k, current + k};
}

double KVPPTDefaultCellHeight(bool tablet) {
    return tablet ? kKVPPTTabletDefaultCellHeight : kKVPPTPhoneDefaultCellHeight;
}
