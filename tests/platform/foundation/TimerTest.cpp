/*
 * Checks Timer and the delayed calls of RunLoop on the main loop. Timers fire on that loop once,
 * or repeatedly until invalidated. Invalidating from any thread stops a timer and lets the loop
 * drop it, fire() runs a timer at once, and performAfter calls are cancelled by target and key.
 * Each test drives the loop with runUntil under a deadline and arms a later short timer as a
 * sentinel: once it has fired, the loop has run past the earlier due times, so a missing fire is
 * proven rather than waited out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <limits>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

using namespace platform::foundation;
using namespace std::chrono_literals;

namespace {
// Upper bound for each runUntil; the waits themselves are tens of milliseconds, so reaching the
// bound means the condition never held.
constexpr Seconds kDeadline = 10s;
}

TEST(Timer, OneShotFiresOnceOnTheMainLoop) {
    auto& loop = RunLoop::main();
    std::atomic<int> fires{0};
    bool onMain = false;
    auto timer = Timer::schedule(20ms, false, [&](Timer&) {
        // Recorded inside the callback to show it runs on the main loop's own thread.
        onMain = loop.isCurrent();
        fires.fetch_add(1);
    });
    ASSERT_TRUE(loop.runUntil([&] { return fires.load() == 1; }, kDeadline));
    EXPECT_TRUE(onMain);
    // A one-shot timer is no longer valid once it has fired.
    EXPECT_FALSE(timer->isValid());
    // A later timer proves the loop went on without a second fire.
    std::atomic<bool> sentinel{false};
    auto later = Timer::schedule(60ms, false, [&](Timer&) { sentinel = true; });
    ASSERT_TRUE(loop.runUntil([&] { return sentinel.load(); }, kDeadline));
    EXPECT_EQ(fires.load(), 1);
}

TEST(Timer, InvalidatedFromAnotherThreadBeforeItsTimeNeverFires) {
    auto& loop = RunLoop::main();
    std::atomic<bool> fired{false};
    std::weak_ptr<Timer> weak;
    {
        auto timer = Timer::schedule(50ms, false, [&](Timer&) { fired = true; });
        weak = timer;
        // The latch and the join ensure invalidate() has finished on the other thread before this
        // block drops its reference to the timer.
        std::latch cancelled(1);
        std::thread other([&] {
            timer->invalidate();
            cancelled.count_down();
        });
        cancelled.wait();
        other.join();
    }
    std::atomic<bool> sentinel{false};
    // 150ms is well past the cancelled timer's 50ms, so the loop has run through its due time.
    auto later = Timer::schedule(150ms, false, [&](Timer&) { sentinel = true; });
    ASSERT_TRUE(loop.runUntil([&] { return sentinel.load(); }, kDeadline));
    EXPECT_FALSE(fired);
    loop.drain();
    // After drain the weak pointer must have expired, so nothing the loop holds still keeps the
    // invalidated timer alive.
    EXPECT_TRUE(weak.expired()) << "the loop must let go of an invalidated timer";
}

TEST(Timer, RepeatingTimerKeepsFiringUntilInvalidatedInsideItsCallback) {
    auto& loop = RunLoop::main();
    std::atomic<int> fires{0};
    auto timer = Timer::schedule(10ms, true, [&](Timer& self) {
        // fetch_add returns the count before this fire, so adding 1 gives this fire's number; the
        // fifth fire invalidates the timer.
        if (fires.fetch_add(1) + 1 == 5) self.invalidate();
    });
    ASSERT_TRUE(loop.runUntil([&] { return fires.load() == 5; }, kDeadline));
    std::atomic<bool> sentinel{false};
    auto later = Timer::schedule(50ms, false, [&](Timer&) { sentinel = true; });
    ASSERT_TRUE(loop.runUntil([&] { return sentinel.load(); }, kDeadline));
    EXPECT_EQ(fires.load(), 5);
}

TEST(Timer, FireRunsNowAndEndsAOneShotTimer) {
    int fires = 0;
    auto timer = Timer::schedule(1h, false, [&](Timer&) { ++fires; });
    // fire() runs the callback now instead of after the hour; because the timer is one-shot this
    // ends it, so the second call does nothing.
    timer->fire();
    timer->fire();
    EXPECT_EQ(fires, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST(RunLoop, DelayedCallsAreCancelledByTargetAndKey) {
    auto& loop = RunLoop::main();
    int target = 0, other = 0;
    std::vector<std::string> ran;
    loop.performAfter(&target, "hide", 20ms, [&] { ran.push_back("target.hide"); });
    loop.performAfter(&target, "show", 20ms, [&] { ran.push_back("target.show"); });
    loop.performAfter(&other, "hide", 20ms, [&] { ran.push_back("other.hide"); });
    loop.performAfter(&other, "show", 20ms, [&] { ran.push_back("other.show"); });
    loop.cancelPerforms(&target, "hide");
    // sync waits until the cancel has run on a global queue thread, so it takes effect before the
    // loop runs.
    globalQueue().sync([&] { loop.cancelPerforms(&other); });  // from another thread
    std::atomic<bool> sentinel{false};
    // A null target and 80ms, later than the 20ms calls, make this the sentinel.
    loop.performAfter(nullptr, "sentinel", 80ms, [&] { sentinel = true; });
    ASSERT_TRUE(loop.runUntil([&] { return sentinel.load(); }, kDeadline));
    EXPECT_EQ(ran, std::vector<std::string>{"target.show"});
}

// A delay too long to count in clock ticks (or not a number) must not wrap into the past and fire at once.
TEST(Timer, OutOfRangeDelaysDoNotFireEarly) {
    auto& loop = RunLoop::main();
    std::atomic<int> fires{0};
    std::vector<std::shared_ptr<Timer>> timers;
    // Each delay lies far beyond the test's run, so any fire here means its due time came out
    // early.
    for (const double seconds : {1.0e300, std::numeric_limits<double>::infinity(), 1.0e12}) {
        timers.push_back(Timer::schedule(Seconds(seconds), false, [&](Timer&) { fires.fetch_add(1); }));
    }
    int delayedCalls = 0;
    loop.performAfter(&delayedCalls, "far", Seconds(1.0e300), [&] { ++delayedCalls; });
    // A short timer armed after them proves the loop went past their (wrongly computed) due times.
    std::atomic<bool> sentinel{false};
    auto later = Timer::schedule(50ms, false, [&](Timer&) { sentinel = true; });
    ASSERT_TRUE(loop.runUntil([&] { return sentinel.load(); }, kDeadline));
    EXPECT_EQ(fires.load(), 0);
    EXPECT_EQ(delayedCalls, 0);
    // None of these fire by themselves, so they are invalidated, cancelled and drained, leaving
    // the shared main loop clean for later tests.
    for (auto& timer : timers) timer->invalidate();
    loop.cancelPerforms(&delayedCalls);
    loop.drain();
}
