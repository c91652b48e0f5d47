/*
 * Chooses the window's pixels-per-point scale. A requested value is used when the whole text
 * parses as a finite number from kMinScale to kMaxScale. Any other request is logged and ignored.
 * Without a usable request, the scale is 2 when twice the screen in points fits the usable
 * display, and 1 otherwise.
 */
#include "platform/host/WindowScale.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/foundation/KVLog.h"

namespace platform::host {

namespace {
// The whole text as a number, or nothing ("2x" is not a scale).
std::optional<double> wholeNumber(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Checking stop against end rejects trailing text such as "2x"; from_chars also rejects
    // leading spaces and a plus sign.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}
}  // namespace

double WindowScale::choose(const std::optional<std::string>& requested, graphics::Size screenPoints,
                           graphics::Size usablePixels) {
    if (requested) {
        const auto value = wholeNumber(*requested);
        if (value && std::isfinite(*value) && *value >= kMinScale && *value <= kMaxScale) return *value;
        KVLog("%s=%s is not a scale between %.1f and %.1f: ignored", kEnvironmentName, requested->c_str(), kMinScale,
              kMaxScale);
    }
    // For example, a 390x844-point screen on a 1920x1040 display gets 1, because 1688 exceeds 1040
    // even though 780 fits.
    const bool doubleFits = screenPoints.width * 2 <= usablePixels.width &&
                            screenPoints.height * 2 <= usablePixels.height;
    return doubleFits ? 2.0 : 1.0;
}

std::optional<std::string> WindowScale::requestFromEnvironment() {
    const char* value = std::getenv(kEnvironmentName);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace platform::host
