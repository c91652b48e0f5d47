/*
 * Checks that the throttle prints at most one line per interval and that the next printed line
 * tells how many lines were left out.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/KVLogThrottle.h"

namespace {

using namespace std::chrono_literals;

// One line per interval; the next one tells how many were left out in between.
TEST(KVLogThrottle, OneLinePerIntervalWithTheCountLeftOut) {
    // An injected clock starting at its epoch lets the test move time by hand.
    KVLogThrottle::Clock::time_point now{};
    KVLogThrottle throttle(1s, [&] { return now; });
    testing::internal::CaptureStderr();
    throttle.log("line %d", 1);
    throttle.log("line %d", 2);
    now += 999ms;
    throttle.log("line %d", 3);
    now += 1ms;
    throttle.log("line %d", 4);
    throttle.log("line %d", 5);
    now += 10s;
    throttle.log("line %d", 6);
    const std::string output = testing::internal::GetCapturedStderr();

    EXPECT_NE(output.find("] line 1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("] line 4 (2 similar lines left out)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("] line 6 (1 similar lines left out)\n"), std::string::npos) << output;
    for (const char* absent : {"line 2", "line 3", "line 5"}) EXPECT_EQ(output.find(absent), std::string::npos);
}

}  // namespace
