#include <gtest/gtest.h>

#include <sys/resource.h>

#include "platform/system/DescriptorLimit.h"

// The soft limit goes up to the hard one, and is read back as it now is.
TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max < 64) GTEST_SKIP() << "no finite hard limit to reach";
    rlimit lowered = limit;
    lowered.rlim_cur = limit.rlim_max / 2;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(platform::system::descriptorLimit(), static_cast<size_t>(lowered.rlim_cur));

    EXPECT_EQ(platform::system::raiseDescriptorLimit(), static_cast<size_t>(limit.rlim_max));
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
    // Already there: nothing changes.
    EXPECT_EQ(platform::system::raiseDescriptorLimit(), static_cast<size_t>(limit.rlim_max));
}
