#pragma once

#include <cstdint>
#include <utility>

// Sizes the slide-show screen derives from the slide proportions the display reports.

// A slide size the proportions can be taken from: both sides finite and above 0.
bool KVPPTSlideSizeIsValid(double width, double height);

// The full-screen image: the slide fitted into the screen's view, and the pen width scale (the image
// over the display's screen size; 1 while the display has not reported its size).
struct KVPPTFullScreenFit {
    double annotationImageWidth = 0;
    double annotationImageHeight = 0;
    double scaleFactor = 1;
};
KVPPTFullScreenFit KVPPTFitFullScreenImage(double viewWidth, double viewHeight, double slideWidth, double slideHeight,
                                           int64_t displayWidth, int64_t displayHeight);

// The thumbnail list: the row's image height, the rows that fit (n) and half of them. On a tablet the
// list is turned a quarter, so its height runs along the slide's width.
struct KVPPTThumbnailFit {
    double cellHeight = 0;
    int32_t rows = 0;
    int32_t half = 0;
};
KVPPTThumbnailFit KVPPTFitThumbnails(double listWidth, double listHeight, double slideWidth, double slideHeight,
                                     bool tablet);

// The slides fetched in normal size around the current page `current` (1-based) of `total` when a show
// starts: first and last, both 1-based and inclusive, before any clamping to the deck.
std::pair<int64_t, int64_t> KVPPTPrefetchWindow(int64_t current, const KVPPTThumbnailFit& fit, uint64_t total);

// The rows fetched in normal size around the current page after a page turn: half the visible rows + 1
// on each side.
std::pair<int64_t, int64_t> KVPPTPageTurnWindow(int64_t current, long visibleRows);

// Thumbnail row heights of the list.
inline constexpr double kKVPPTTabletThumbnailRowHeight = 215;
inline constexpr double kKVPPTPhoneThumbnailRowMargin = 15;
// The thumbnail height before the slide proportions are known.
inline constexpr double kKVPPTTabletDefaultCellHeight = 168;
inline constexpr double kKVPPTPhoneDefaultCellHeight = 85;
double KVPPTDefaultCellHeight(bool tablet);
