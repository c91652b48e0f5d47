/*
 * Checks KVPPTSlideImageStore on its own, with a fake image source and a cache folder under a
 * temporary home. It covers how a presentation id and page count become a folder and file names,
 * and which slide images are requested, in what order. It also covers how the first load decides
 * it is complete, and how failed or foreign images are handled. Slide numbers in names and remote
 * paths start at 1, while indexes and rows start at 0. place writes an image straight into a
 * resolution folder, so the store finds it already on the phone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "SlideTestSupport.h"
#include "screens/slides/KVPPTSlideImageStore.h"
#include "support/TempHome.h"

namespace {

using slidetest::FakeImageSource;
namespace fs = std::filesystem;

class KVPPTSlideImageStoreTest : public kvtest::TempHomeTest {
protected:
    void SetUp() override {
        cache = homeFolder() / "tmp" / "Kavelin" / "PPT";
        store = std::make_unique<KVPPTSlideImageStore>(source, cache);
        // With this width of 480, normal images are asked for at width=960, as checked below.
        store->setSlideViewWidth(480);
    }
    // Puts slide `n`'s image of `type` on the phone.
    void place(int32_t type, long n) {
        slidetest::writeBytes(store->resolutionFolder(type) / KVPPTSlideFileName(n), slidetest::slideJPEG(1, 32));
    }

    std::shared_ptr<FakeImageSource> source = std::make_shared<FakeImageSource>();
    fs::path cache;
    std::unique_ptr<KVPPTSlideImageStore> store;
};

TEST_F(KVPPTSlideImageStoreTest, TakingAPresentationNamesItsSlidesAndStartsWithTheSmallImages) {
    EXPECT_EQ(store->downloadDirectoryPath(), cache);
    ASSERT_TRUE(store->takePresentation("F", 12));
    EXPECT_EQ(store->downloadDirectoryPath(), cache / "F");
    const auto names = store->imageSignalNameArray();
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "0001.jpg");
    EXPECT_EQ(names.back(), "0012.jpg");
    // Index 6 is slide 7; with nothing downloaded, every path points into small_resolution.
    EXPECT_EQ(store->imagePathAtIndex(6), (cache / "F" / "small_resolution" / "0007.jpg").string());
    // Index 12 is one past the last of 12 slides; any index out of range gives an empty string.
    EXPECT_EQ(store->imagePathAtIndex(12), "");
    EXPECT_EQ(store->imagePathAtIndex(-1), "");
    EXPECT_EQ(store->smallResUserInfo(), "width=120");
    EXPECT_EQ(store->normalResUserInfo(), "width=960");

    // A second presentation gets a folder of its own beside the first.
    ASSERT_TRUE(store->takePresentation("G", 2));
    EXPECT_EQ(store->downloadDirectoryPath(), cache / "G");
    EXPECT_EQ(store->count(), 2u);
}

TEST_F(KVPPTSlideImageStoreTest, HostileIdsAndCountsAreRefusedOrCapped) {
    ASSERT_TRUE(store->takePresentation("F", 3));
    // Empty, dot, parent-directory, nested and absolute ids are refused, and the store keeps the
    // previous presentation and its count.
    for (const char* id : {"", ".", "..", "../x", "a/b", "/etc"}) {
        EXPECT_FALSE(store->takePresentation(id, 5)) << id;
        EXPECT_EQ(store->pptFuid(), "F") << "nothing changes";
        EXPECT_EQ(store->count(), 3u);
    }
    // A "totalPage" of a billion makes no billion names.
    ASSERT_TRUE(store->takePresentation("F", 1000000000ull));
    EXPECT_EQ(store->totalPage(), kKVPPTMaxTotalPage);
    EXPECT_EQ(store->count(), kKVPPTMaxTotalPage);
    EXPECT_EQ(store->imageSignalNameArray().back(), "10000.jpg");
}

TEST_F(KVPPTSlideImageStoreTest, NormalImagesAreClampedToTheDeckAndOnlyMissingOnesRequested) {
    ASSERT_TRUE(store->takePresentation("F", 3));
    place(KVPPTResolutionNormal, 2);
    // The window −4 … 6 of a 3-slide deck asks for slides 1 … 3.
    const auto result = store->retrieveNormalImagesFrom(-4, 6, false);
    EXPECT_FALSE(result.all);
    const auto requests = source->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].remotePath, "/F/0001.jpg");
    EXPECT_EQ(requests[1].remotePath, "/F/0003.jpg");
    EXPECT_EQ(requests[0].type, KVPPTResolutionNormal);
    EXPECT_EQ(requests[0].userInfo, "width=960");
    EXPECT_EQ(requests[0].folder, (cache / "F" / "normal_resolution").string());
    // The slide already on the phone shows its normal image at once.
    EXPECT_EQ(result.presentRows, std::vector<int64_t>{1});
    EXPECT_EQ(store->imagePathAtIndex(1), (cache / "F" / "normal_resolution" / "0002.jpg").string());
    // An empty range needs nothing.
    EXPECT_TRUE(store->retrieveNormalImagesFrom(3, 2, false).all);
}

TEST_F(KVPPTSlideImageStoreTest, TheStartCompletesWithTheLastImageItWaitedFor) {
    ASSERT_TRUE(store->takePresentation("F", 5));
    store->beginFirstLoad();
    // With true, the three requests for slides 1 … 3 count toward the first load.
    EXPECT_FALSE(store->retrieveNormalImagesFrom(1, 3, true).all);
    EXPECT_EQ(store->firstDownloadImageCount(), 3);
    // An arrival while the requests are still going out does not end the start early.
    const auto requests = source->requests();
    auto first = FakeImageSource::recordFor(requests[0]);
    EXPECT_FALSE(store->didRetrieveNormalImage(*first, true).firstLoadComplete);
    // Only one of the three has arrived, so ending the requests does not complete the start.
    EXPECT_FALSE(store->endFirstLoadRequests());
    // Another presentation's image neither counts nor enters the list.
    auto other = FakeImageSource::recordFor(requests[1]);
    other->setPptFuid("G");
    const auto foreign = store->didRetrieveNormalImage(*other, true);
    EXPECT_FALSE(foreign.row.has_value());
    EXPECT_FALSE(foreign.firstLoadComplete);
    EXPECT_EQ(store->imagePathAtIndex(1), (cache / "F" / "small_resolution" / "0002.jpg").string());

    EXPECT_FALSE(store->didRetrieveNormalImage(*FakeImageSource::recordFor(requests[1]), true).firstLoadComplete);
    // Slide 3 is the last of the three awaited, so its arrival completes the start, and its row 2
    // now points at the downloaded file.
    const auto last = store->didRetrieveNormalImage(*FakeImageSource::recordFor(requests[2]), true);
    EXPECT_TRUE(last.firstLoadComplete);
    EXPECT_EQ(last.row, 2);
    EXPECT_EQ(store->imagePathAtIndex(2), requests[2].localPath().string());
}

TEST_F(KVPPTSlideImageStoreTest, AllArrivedBeforeTheRequestsWereOutCompletesAtTheEnd) {
    ASSERT_TRUE(store->takePresentation("F", 2));
    store->beginFirstLoad();
    // Both images arrive while the requests are still open, so no arrival completes the start;
    // endFirstLoadRequests then finds nothing left and returns true.
    store->retrieveNormalImagesFrom(1, 2, true);
    for (const auto& request : source->requests())
        EXPECT_FALSE(store->didRetrieveNormalImage(*FakeImageSource::recordFor(request), true).firstLoadComplete);
    EXPECT_TRUE(store->endFirstLoadRequests());
}

TEST_F(KVPPTSlideImageStoreTest, ThumbnailsGoFromTheCurrentSlideOnThenBack) {
    ASSERT_TRUE(store->takePresentation("F", 6));
    place(KVPPTResolutionSmall, 5);
    // From index 2 (slide 3) forward, skipping slide 5, which is already in small_resolution, then
    // back from slide 2 to slide 1.
    const std::vector<std::string> expected{"/F/0003.jpg", "/F/0004.jpg", "/F/0006.jpg", "/F/0002.jpg", "/F/0001.jpg"};
    EXPECT_EQ(store->missingThumbnailPaths(2), expected);
    EXPECT_TRUE(store->missingThumbnailPaths(-1).empty()) << "no current page: nothing";
}

TEST_F(KVPPTSlideImageStoreTest, AFailedImageIsFetchedOnceMore) {
    ASSERT_TRUE(store->takePresentation("F", 1));
    store->retrieveNormalImagesFrom(1, 1, false);
    auto record = FakeImageSource::recordFor(source->requests()[0]);
    // The first failure re-sends the request; a second one for the same record is final and sends
    // nothing, and a null record is final too.
    EXPECT_EQ(store->retryFailedImage(record), KVPPTSlideImageStore::RetryOutcome::Retried);
    EXPECT_EQ(source->retries(), 1u);
    EXPECT_EQ(store->retryFailedImage(record), KVPPTSlideImageStore::RetryOutcome::Final);
    EXPECT_EQ(source->retries(), 1u);
    EXPECT_EQ(store->retryFailedImage(nullptr), KVPPTSlideImageStore::RetryOutcome::Final);
}

TEST_F(KVPPTSlideImageStoreTest, ALargeImageBelongsOnlyToItsOwnSlide) {
    ASSERT_TRUE(store->takePresentation("F", 9));
    KVPPTRetrieveFileInfo info;
    info.setFileName("0004.jpg");
    info.setPptFuid("F");
    // A large image matches only when both its file name and its presentation id match the slide
    // shown.
    EXPECT_TRUE(store->isImageOfSlide(info, 4));
    EXPECT_FALSE(store->isImageOfSlide(info, 5)) << "the show moved on";
    info.setPptFuid("G");
    EXPECT_FALSE(store->isImageOfSlide(info, 4)) << "another presentation";
}

}  // namespace
