/*
 * Checks WindowScale::choose for a 1024 × 768 screen: a requested scale that reads as a number in
 * range wins; otherwise the scale is 2 when the doubled screen (2048 × 1536) fits the usable area
 * and 1 when it does not.
 */
#include <gtest/gtest.h>

#include "platform/host/WindowScale.h"

using platform::host::WindowScale;

TEST(WindowScale, ARequestWinsElseTwoWhenTheDoubledScreenFits) {
    struct Case {
        std::optional<std::string> requested;
        double usableWidth, usableHeight;
        double expected;
    };
    const Case cases[] = {
        {std::nullopt, 2560, 1600, 2.0},  // 2048 × 1536 fits
        {std::nullopt, 2048, 1536, 2.0},  // exactly
        {std::nullopt, 1920, 1080, 1.0},
        {std::nullopt, 2560, 1440, 1.0},  // wide enough, not high enough
        {"1.5", 1920, 1080, 1.5},
        {"1", 3840, 2160, 1.0},
        {"2x", 1920, 1080, 1.0},           // not a number: what fits
        {"0", 2560, 1600, 2.0},            // out of range
        {"9", 1920, 1080, 1.0},
        {"nan", 1920, 1080, 1.0},
        {"", 2560, 1600, 2.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowScale::choose(c.requested, {1024, 768}, {c.usableWidth, c.usableHeight}), c.expected)
            << (c.requested ? *c.requested : "(none)") << " on " << c.usableWidth << "x" << c.usableHeight;
    }
}
