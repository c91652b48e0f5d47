#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIClock.h"

using platform::ui::UIClock;

// Each test runs in its own process, so the clock's mode is the test's own.

TEST(UIClockManual, RepeatingTaskKeepsItsCadenceAndStopsWhenItCancelsItself) {
    UIClock::useManualClock(100.0);
    std::vector<double> runs;
    uint64_t id = 0;
    int repeats = 0;
    id = UIClock::scheduleRepeating(0.25, [&] {
        runs.push_back(UIClock::now());
        if (++repeats == 5) UIClock::cancel(id);
    });
    const uint64_t once = UIClock::schedule(0.6, [&] { runs.push_back(-UIClock::now()); });
    EXPECT_EQ(UIClock::pendingCount(), 2u);

    UIClock::advance(0.5);  // one big step still runs each due time in order, at its time
    EXPECT_EQ(runs, (std::vector<double>{100.25, 100.5}));
    UIClock::advance(10);
    EXPECT_EQ(runs, (std::vector<double>{100.25, 100.5, -100.6, 100.75, 101.0, 101.25}));
    EXPECT_EQ(UIClock::pendingCount(), 0u);
    UIClock::cancel(once);  // already run: harmless
    UIClock::cancel(id);
}

TEST(UIClockManual, CancelledRepeatingTaskNeverRunsAndTinyIntervalsAreBounded) {
    UIClock::useManualClock();
    int cancelled = 0, tiny = 0;
    const uint64_t id = UIClock::scheduleRepeating(1.0, [&] { ++cancelled; });
    UIClock::cancel(id);
    // Zero and NaN intervals run at most once a millisecond instead of forever at one instant.
    const uint64_t zero = UIClock::scheduleRepeating(0, [&] { ++tiny; });
    const uint64_t nan =
        UIClock::scheduleRepeating(std::numeric_limits<double>::quiet_NaN(), [&] { ++tiny; });
    UIClock::advance(0.0105);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(tiny, 20);
    UIClock::cancel(zero);
    UIClock::cancel(nan);
    EXPECT_EQ(UIClock::pendingCount(), 0u);
}

TEST(UIClockReal, RepeatingTaskRunsOnTheMainRunLoopUntilCancelled) {
    auto& main = platform::foundation::RunLoop::main();
    int runs = 0;
    bool onMain = true;
    uint64_t id = 0;
    id = UIClock::scheduleRepeating(0.01, [&] {
        onMain = onMain && main.isCurrent();
        if (++runs == 3) UIClock::cancel(id);
    });
    ASSERT_TRUE(main.runUntil([&] { return runs >= 3; }, platform::foundation::Seconds(10)));
    EXPECT_TRUE(onMain);
    // Cancelled from inside its third run: a fourth never comes (the wait is for a one-shot after it).
    bool later = false;
    UIClock::schedule(0.05, [&] { later = true; });
    ASSERT_TRUE(main.runUntil([&] { return later; }, platform::foundation::Seconds(10)));
    EXPECT_EQ(runs, 3);
}
