#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mirroring/KVDecodeRateWatch.h"

using namespace std::chrono_literals;
using Clock = KVDecodeRateWatch::Clock;

namespace {

// One stream through one decoding thread, in simulated time: picture i arrives at arrivals[i] and takes
// costs[i] to decode, the thread taking the pictures in order as it is free. Returns the picture after
// whose decoding the watch said that the thread cannot keep up; nothing when it never did.
std::optional<size_t> firstJudgedBehind(const std::vector<Clock::duration>& arrivals,
                                        const std::vector<Clock::duration>& costs) {
    Clock::time_point now{};
    KVDecodeRateWatch watch([&] { return now; });
    const Clock::time_point start{};
    size_t arrived = 0;
    const auto arriveUntil = [&](Clock::time_point until) {
        for (; arrived < arrivals.size() && start + arrivals[arrived] <= until; ++arrived) {
            now = start + arrivals[arrived];
            watch.pictureArrived();
        }
    };
    Clock::time_point free = start;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        const Clock::time_point begins = std::max(free, start + arrivals[i]);
        arriveUntil(begins);
        now = begins;
        watch.decodingBegins(true);
        free = begins + costs[i];
        arriveUntil(free);
        now = free;
        watch.decodingEnds();
        if (watch.cannotKeepUp()) return i;
    }
    return std::nullopt;
}

std::vector<Clock::duration> paced(size_t count, Clock::duration interval) {
    std::vector<Clock::duration> times;
    for (size_t i = 0; i < count; ++i) times.push_back(interval * static_cast<long>(i));
    return times;
}

// A predicted picture's cost, and a key picture's every `keyInterval`.
std::vector<Clock::duration> costs(size_t count, Clock::duration predicted, Clock::duration key = {},
                                   size_t keyInterval = 60) {
    std::vector<Clock::duration> out(count, predicted);
    if (key > Clock::duration::zero())
        for (size_t i = 0; i < count; i += keyInterval) out[i] = key;
    return out;
}

constexpr auto kFrame30 = std::chrono::duration_cast<Clock::duration>(1s) / 30;

}  // namespace

// The decoder moves to frame threads when a stream arrives faster than one thread decodes it, soon
// after the stream begins, even where the backlog shrinks between key pictures; a burst it catches up
// with, a stream it keeps up with, or a still screen leave it where it is.
TEST(KVDecodeRateWatch, JudgesARateItCannotKeepUpWithAndNotABurstItCatchesUpWith) {
    // A burst: after a 0.5 s stall, the 15 pictures held up come together.
    std::vector<Clock::duration> burst = paced(300, kFrame30);
    for (size_t i = 100; i < 115; ++i) burst[i] = burst[115];
    // The first pictures of a stream are slow to decode while buffers and threads are set up.
    std::vector<Clock::duration> settingUp = costs(300, 22ms, 300ms);
    const Clock::duration firstCosts[] = {628ms, 424ms, 308ms, 158ms};  // as measured at 2160p
    std::copy(std::begin(firstCosts), std::end(firstCosts), settingUp.begin());
    struct Case {
        const char* what;
        std::vector<Clock::duration> arrivals, costs;
        std::optional<size_t> judgedBy;  // nothing: never
    };
    const Case cases[] = {
        {"2160p30 on one thread: 45 ms a picture", paced(300, kFrame30), costs(300, 45ms), 20},
        {"behind on average only through its key pictures, the backlog shrinking between them",
         paced(300, kFrame30), costs(300, 25ms, 600ms), 160},
        {"a clip handed over at once that would take 13 s to decode", paced(300, 0s), costs(300, 45ms), 20},
        {"1080p30 with a slow key picture", paced(300, kFrame30), costs(300, 8ms, 140ms), std::nullopt},
        {"2160p30 kept up with once set up", paced(300, kFrame30), settingUp, std::nullopt},
        {"a burst after a stall, caught up with", burst, costs(300, 20ms), std::nullopt},
        {"a clip handed over at once and decoded in a moment", paced(360, 0s), costs(360, 1ms), std::nullopt},
        {"720p60", paced(480, kFrame30 / 2), costs(480, 4ms, 30ms, 120), std::nullopt},
        {"a still screen: a picture now and then, slow to decode", paced(40, 2s), costs(40, 100ms),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto judged = firstJudgedBehind(c.arrivals, c.costs);
        if (c.judgedBy) {
            ASSERT_TRUE(judged.has_value());
            EXPECT_LE(*judged, *c.judgedBy);
        } else {
            EXPECT_FALSE(judged.has_value()) << "judged behind after picture " << *judged;
        }
    }
}

// Once the decoder has shown its pace; a queue full before that is the stream's first burst.
TEST(KVDecodeRateWatch, AFullQueueMeansTheStreamComesFasterThanItIsDecoded) {
    Clock::time_point now{};
    KVDecodeRateWatch watch([&] { return now; });
    watch.queueFull();
    for (int picture = 0; picture < 12; ++picture) {
        EXPECT_FALSE(watch.cannotKeepUp());
        watch.decodingBegins(true);
        now += 10ms;
        watch.decodingEnds();
    }
    EXPECT_TRUE(watch.cannotKeepUp());
}

// Behind a full queue the arrivals follow the decoder, whatever their measured pace: decoding again still
// wins early in a key interval and not late in it.
TEST(KVDecodeRateWatch, BehindAFullQueueThePicturesSinceTheKeyAreDecodedAgain) {
    Clock::time_point now{};
    KVDecodeRateWatch watch([&] { return now; });
    for (int picture = 0; picture < 30; ++picture) {  // 6 ms a picture, one every 8 ms as measured
        watch.pictureArrived();
        watch.decodingBegins(true);
        now += 6ms;
        watch.decodingEnds();
        now += 2ms;
    }
    EXPECT_FALSE(watch.decodingAgainCostsLess(12, 0)) << "a decoder faster than its stream waits";
    watch.queueFull();
    EXPECT_TRUE(watch.decodingAgainCostsLess(12, 0));
    EXPECT_FALSE(watch.decodingAgainCostsLess(59, 60));
}

// Decoding the pictures since the key picture again costs about half a picture's time each; going on to
// the next key picture on one thread costs each remaining picture its time over the stream's interval.
TEST(KVDecodeRateWatch, DecodesAgainEarlyInAKeyIntervalAndWaitsForTheNextKeyLateInIt) {
    Clock::time_point now{};
    KVDecodeRateWatch watch([&] { return now; });
    for (int picture = 0; picture < 30; ++picture) {  // 45 ms a picture, one every 33 ms
        watch.pictureArrived();
        watch.decodingBegins(true);
        now += 45ms;
        watch.decodingEnds();
        now -= 12ms;
    }
    struct Case {
        uint64_t sinceKey, keyInterval;
        bool again;
    };
    // Break-even with a 60-picture interval: k × 22.5 ms = (60 − k) × 12 ms, k ≈ 21.
    for (const auto& c : {Case{12, 60, true}, Case{20, 60, true}, Case{24, 60, false}, Case{59, 60, false},
                          Case{12, 0, true}, Case{100, 300, true}, Case{200, 300, false}}) {
        SCOPED_TRACE(std::to_string(c.sinceKey) + " of " + std::to_string(c.keyInterval));
        EXPECT_EQ(watch.decodingAgainCostsLess(c.sinceKey, c.keyInterval), c.again);
    }
}
