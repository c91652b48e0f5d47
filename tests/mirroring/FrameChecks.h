/*
 * Compares two frames for gtest: the sizes first, then for each of the Y, U and V planes its byte
 * count and every sample, returning at the first mismatch so the failure message names one place.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "mirroring/KVVideoFrame.h"

namespace mirroringtest {

// Two frames of the same size whose planes differ by at most `levels` in every sample; the failure names
// the first plane and sample past that.
inline ::testing::AssertionResult framesAlike(const KVVideoFrame& actual, const KVVideoFrame& expected, int levels) {
    if (actual.width() != expected.width() || actual.height() != expected.height()) {
        return ::testing::AssertionFailure() << "a frame of " << actual.width() << " x " << actual.height()
                                             << ", not " << expected.width() << " x " << expected.height();
    }
    // U and V rows count half the luma width, as a 4:2:0 layout has them; the width only turns a
    // flat index into a column and row for the message.
    const struct {
        const char* name;
        KVVideoFrame::Plane actual, expected;
        int width;
    } planes[] = {{"Y", actual.luma(), expected.luma(), actual.width()},
                  {"U", actual.chromaB(), expected.chromaB(), actual.width() / 2},
                  {"V", actual.chromaR(), expected.chromaR(), actual.width() / 2}};
    for (const auto& plane : planes) {
        if (plane.actual.size() != plane.expected.size()) {
            return ::testing::AssertionFailure() << plane.name << " plane of " << plane.actual.size() << " bytes, not "
                                                 << plane.expected.size();
        }
        for (size_t i = 0; i < plane.actual.size(); ++i) {
            const int difference = std::abs(plane.actual[i] - plane.expected[i]);
            // With levels 0 any difference fails, so this demands equal samples.
            if (difference > levels) {
                // Guards the division when a 1-pixel-wide frame gives chroma width 0; with width
                // 4, index 9 reads as (1, 2).
                const size_t width = static_cast<size_t>(std::max(plane.width, 1));
                return ::testing::AssertionFailure()
                       << plane.name << " plane at (" << i % width << ", " << i / width << "): "
                       << int(plane.actual[i]) << ", not " << int(plane.expected[i]) << " (within " << levels << ")";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace mirroringtest
