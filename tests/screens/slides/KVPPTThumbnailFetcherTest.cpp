/*
 * Runs KVPPTThumbnailFetcher's background thread against a fake image source, feeding arrivals and
 * failures in from the test thread. The fetcher sends small-image requests in batches of at most
 * 15 and waits until each batch is settled before sending the next. Files already in the folder
 * are skipped. isWaiting, isRunning, inFlightCount and queuedCount expose that state, and the main
 * run loop is spun until the thread reaches the state wanted. stop joins the thread, and a new
 * start drops whatever was still queued.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "SlideTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "screens/slides/KVPPTThumbnailFetcher.h"
#include "support/TempHome.h"

namespace {

using namespace std::chrono_literals;
using platform::foundation::RunLoop;
using slidetest::FakeImageSource;
namespace fs = std::filesystem;

class KVPPTThumbnailFetcherTest : public kvtest::TempHomeTest {
protected:
    // Remote paths /F/0001.jpg onward, for slides 1 to count of presentation F.
    std::vector<std::string> paths(int count) {
        std::vector<std::string> result;
        for (int n = 1; n <= count; ++n) result.push_back(KVPPTRemoteFilePath("F", n));
        return result;
    }
    fs::path folder() { return homeFolder() / "small_resolution"; }
    bool waitFor(const std::function<bool()>& condition) { return RunLoop::main().runUntil(condition, 10s); }
    // Every request from `from` on arrives.
    void arriveFrom(size_t from) {
        const auto requests = source->requests();
        for (size_t i = from; i < requests.size(); ++i) fetcher.didRetrieveSamllImage(requests[i].localPath().string());
    }

    std::shared_ptr<FakeImageSource> source = std::make_shared<FakeImageSource>();
    KVPPTThumbnailFetcher fetcher{source};
};

TEST_F(KVPPTThumbnailFetcherTest, FortyThumbnailsGoOutAsFifteenFifteenAndTen) {
    testing::internal::CaptureStderr();
    fetcher.start(paths(40), folder(), "width=120", "F");
    ASSERT_TRUE(waitFor([&] { return fetcher.isWaiting(); }));
    EXPECT_EQ(source->requestCount(), 15u) << "the next batch waits for this one";
    const auto first = source->requests();
    EXPECT_EQ(first[0].remotePath, "/F/0001.jpg");
    EXPECT_EQ(first[0].type, KVPPTResolutionSmall);
    EXPECT_EQ(first[0].userInfo, "width=120");
    EXPECT_EQ(fetcher.inFlightCount(), 15u);

    // The first 15 arrive, which lets the thread send slides 16 … 30.
    arriveFrom(0);
    ASSERT_TRUE(source->waitForRequests(30));
    ASSERT_TRUE(waitFor([&] { return fetcher.isWaiting(); }));
    EXPECT_EQ(source->requestCount(), 30u);

    // Slides 16 … 30 arrive; the last 10 then go out, and the thread ends once they are sent.
    arriveFrom(15);
    ASSERT_TRUE(waitFor([&] { return !fetcher.isRunning(); }));
    EXPECT_EQ(source->requestCount(), 40u);
    EXPECT_EQ(fetcher.batchesRequested(), 3u);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Dowoload Thumbnail thread ends normally"), std::string::npos)
        << "a batch that drains the queue ends the thread without its line";
}

TEST_F(KVPPTThumbnailFetcherTest, ThirtyEndAfterTheSecondBatchArrivedWithTheLogLine) {
    testing::internal::CaptureStderr();
    fetcher.start(paths(30), folder(), "width=120", "F");
    // Each batch of 15 is waited for, then made to arrive; after the second one the queue is empty
    // and the thread ends.
    for (size_t batch = 0; batch < 2; ++batch) {
        ASSERT_TRUE(source->waitForRequests(15 * (batch + 1)));
        ASSERT_TRUE(waitFor([&] { return fetcher.isWaiting(); }));
        arriveFrom(15 * batch);
    }
    ASSERT_TRUE(waitFor([&] { return !fetcher.isRunning(); }));
    fetcher.stop();
    EXPECT_EQ(source->requestCount(), 30u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Dowoload Thumbnail thread ends normally"), std::string::npos);
}

TEST_F(KVPPTThumbnailFetcherTest, BatchesOfFilesOnThePhoneAndFinallyFailedOnesDoNotStallIt) {
    // The first batch is on the phone already: nothing is asked for and the thread does not wait.
    for (int n = 1; n <= 15; ++n) slidetest::writeBytes(folder() / KVPPTSlideFileName(n), {1});
    fetcher.start(paths(31), folder(), "width=120", "F");
    ASSERT_TRUE(waitFor([&] { return fetcher.isWaiting(); }));
    // Slides 1 … 15 are skipped, so the 15 requests are slides 16 … 30.
    ASSERT_EQ(source->requestCount(), 15u);
    // One arrives, the rest fail for good: the thread goes on.
    const auto requests = source->requests();
    fetcher.didRetrieveSamllImage(requests[0].localPath().string());
    for (size_t i = 1; i < requests.size(); ++i) fetcher.didFailSmallImage(requests[i].localPath().string());
    ASSERT_TRUE(waitFor([&] { return !fetcher.isRunning(); }));
    // One request more: slide 31, the last batch.
    EXPECT_EQ(source->requestCount(), 16u);
}

TEST_F(KVPPTThumbnailFetcherTest, StopJoinsAWaitingThreadAndARestartTakesOnlyTheNewPaths) {
    fetcher.start(paths(40), folder(), "width=120", "F");
    ASSERT_TRUE(waitFor([&] { return fetcher.isWaiting(); }));
    // Stopped while waiting: 15 were sent and 25 are left queued.
    fetcher.stop();
    EXPECT_FALSE(fetcher.isRunning());
    EXPECT_FALSE(fetcher.isWaiting());
    EXPECT_EQ(fetcher.queuedCount(), 25u);

    // A new fetch while one waits for its batch: the old thread ends first, and only the new paths are
    // asked for (none of the 5 left of the first presentation).
    std::vector<std::string> second;
    for (int n = 1; n <= 20; ++n) second.push_back(KVPPTRemoteFilePath("G", n));
    fetcher.start(second, folder(), "width=120", "G");
    // 15 of G's 20 go out, 30 in all, and the thread waits on them.
    ASSERT_TRUE(source->waitForRequests(30));
    ASSERT_TRUE(waitFor([&] { return fetcher.isWaiting(); }));
    // A start during a wait ends the old thread first, then requests only H's one path, 31 in all,
    // and leaves the queue empty.
    fetcher.start({"/H/0001.jpg"}, homeFolder() / "h", "width=120", "H");
    ASSERT_TRUE(waitFor([&] { return !fetcher.isRunning(); }));
    const auto requests = source->requests();
    ASSERT_EQ(requests.size(), 31u);
    EXPECT_EQ(requests.back().remotePath, "/H/0001.jpg");
    EXPECT_EQ(requests.back().fuid, "H");
    EXPECT_EQ(fetcher.queuedCount(), 0u);

    // A late arrival of an earlier presentation changes nothing; stopping twice is harmless.
    fetcher.didRetrieveSamllImage((folder() / "0001.jpg").string());
    EXPECT_EQ(fetcher.inFlightCount(), 1u) << "H's thumbnail is still awaited";
    fetcher.stop();
    fetcher.stop();
    EXPECT_FALSE(fetcher.isRunning());
    EXPECT_EQ(source->requestCount(), 31u);
}

}  // namespace
