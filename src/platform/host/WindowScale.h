#pragma once

#include <optional>
#include <string>

#include "platform/graphics/Geometry.h"

namespace platform::host {

// Pixels per point of the app's window. A requested scale (KAVELIN_SCALE) between kMinScale and
// kMaxScale wins; otherwise the window takes scale 2 when the screen at that scale fits the display's
// usable area, else scale 1. A request that is not such a number is ignored, with a log line.
struct WindowScale {
    static constexpr double kMinScale = 0.5;
    static constexpr double kMaxScale = 4.0;
    static constexpr const char* kEnvironmentName = "KAVELIN_SCALE";

    static double choose(const std::optional<std::string>& requested, graphics::Size screenPoints,
                         graphics::Size usablePixels);
    // The request read from the environment, if any.
    static std::optional<std::string> requestFromEnvironment();
};

}  // namespace platform::host
