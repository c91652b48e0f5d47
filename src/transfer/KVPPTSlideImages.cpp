/*
 * Builds the names, phone folders, display paths and size hints of slide images, and reads a slide
 * number back from a file name. Phone folders chain: the cache folder, then the presentation, then
 * the resolution folder.
 */
#include "transfer/KVPPTSlideImages.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/foundation/AppHome.h"

std::string KVPPTResolutionFolderName(int32_t resolutionType) {
    switch (resolutionType) {
        case KVPPTResolutionSmall:
            return "small_resolution";
        case KVPPTResolutionNormal:
            return "normal_resolution";
        case KVPPTResolutionLarge:
            return "large_resolution";
        default:
            return {};
    }
}

std::string KVPPTSlideFileName(long slide) {
    char name[32];
    // %04ld pads to at least four digits and keeps longer numbers whole: 7 gives "0007.jpg", 12345
    // gives "12345.jpg".
    std::snprintf(name, sizeof name, "%04ld.jpg", slide);
    return name;
}

// Example: fuid "F" and slide 3 give "/F/0003.jpg".
std::string KVPPTRemoteFilePath(const std::string& fuid, long slide) { return "/" + fuid + "/" + KVPPTSlideFileName(slide); }

std::filesystem::path KVPPTCacheFolder() { return platform::foundation::temporaryPath() / "Kavelin" / "PPT"; }

std::filesystem::path KVPPTPresentationFolder(const std::string& fuid) { return KVPPTCacheFolder() / fuid; }

std::filesystem::path KVPPTDownloadFolder(const std::string& fuid, int32_t resolutionType) {
    return KVPPTPresentationFolder(fuid) / KVPPTResolutionFolderName(resolutionType);
}

namespace {
// A product cut toward zero into a long, kept inside the range (NaN counts 0).
long cutToLong(double value, bool unsignedValue) {
    if (std::isnan(value)) return 0;
    // Cut toward zero: 93.75 becomes 93, and -20.5 becomes -20.
    double cut = std::trunc(value);
    // Only widths pass true, so a negative width hint becomes 0 while a negative height hint is
    // kept.
    if (unsignedValue && cut < 0) cut = 0;
    // The limit as a double rounds up to 2^63, so >= also catches values the cast could not hold.
    if (cut >= static_cast<double>(std::numeric_limits<long>::max())) return std::numeric_limits<long>::max();
    if (cut <= static_cast<double>(std::numeric_limits<long>::min())) return std::numeric_limits<long>::min();
    return static_cast<long>(cut);
}
}  // namespace

std::string KVPPTSizeHint(int32_t resolutionType, double slideViewWidth, double fullScreenImageHeight) {
    switch (resolutionType) {
        case KVPPTResolutionSmall:
            // Example: a 375-point slide view gives 375 × 0.25 = 93.75, so "width=93".
            return "width=" + std::to_string(cutToLong(slideViewWidth * 0.25, true));
        case KVPPTResolutionNormal:
            return "width=" + std::to_string(cutToLong(slideViewWidth * 2, true));
        case KVPPTResolutionLarge:
            return "height=" + std::to_string(cutToLong(fullScreenImageHeight * 2, false));
        default:
            return {};
    }
}

std::optional<long> KVPPTSlideNumberOfFileName(const std::string& fileName) {
    // Everything before the first "." or the whole name when there is none: "0007.jpg" gives
    // "0007"; ".jpg" gives empty, so no number.
    const std::string number = fileName.substr(0, fileName.find('.'));
    if (number.empty()) return std::nullopt;
    long value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return std::nullopt;
        // Checked before multiplying: value × 10 + digit must not exceed the long maximum, or
        // there is no number.
        if (value > (std::numeric_limits<long>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}
