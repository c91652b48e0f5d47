/*
 * Drives KVPPTSlideImageSide against a fake image source and a fake show state inside a real
 * window. It checks what the side requests, what it shows in the slide view and what it reports
 * back. SetUp builds the same scene each time: a 140-wide thumbnail table in a container, a 480 ×
 * 360 slide view, and a side prepared with both. Images reach the side the way downloads would:
 * deliver writes the bytes to the request's local path, then reports success. drain runs what the
 * side queued on the main run loop. The usual order is takePresentation, then beginFirstLoad or
 * requestLargeImage, then arrivals, then initPPTThumbnailTableView and retrieveAllThumbnails,
 * ending with stopDownloadThumbnailThread.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "SlideTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UITestSupport.h"
#include "screens/slides/KVPPTSlideImageLoader.h"
#include "screens/slides/KVPPTSlideImageSide.h"
#include "support/TempHome.h"

namespace {

using namespace platform::ui;
using platform::foundation::RunLoop;
using slidetest::FakeImageSource;
using slidetest::FakeShowState;
namespace fs = std::filesystem;

class KVPPTSlideImageSideTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        cache = home.path() / "tmp" / "Kavelin" / "PPT";
        container = std::make_shared<View>(Rect{0, 0, 140, 600});
        auto table = std::make_shared<TableView>(Rect{0, 0, 140, 600});
        container->addSubview(table);
        slideView = std::make_shared<KVPPTImageSwitcher>(Rect{200, 100, 480, 360});
        window->addSubview(container);
        window->addSubview(slideView);
        // The window is laid out before the side is made, so the frame handed to
        // prepareAtFirstAppearance is the slide view's placed frame.
        window->layoutIfNeeded();
        side = KVPPTSlideImageSide::create({slideView, KVPPTThumbnailStrip::create(table, false), {}, source, cache});
        side->setShowState(state);
        side->prepareAtFirstAppearance(slideView->frame(), container.get());
    }
    // The deck's 1024 × 768 size and the 140 × 600 strip size, matching the table made in SetUp.
    KVPPTSlideLayout layout() const { return {{1024, 768}, {140, 600}, false}; }
    void deliver(const FakeImageSource::Request& request, const std::vector<uint8_t>& bytes) {
        // Writes first, so the file is there by the time the success is reported.
        slidetest::writeBytes(request.localPath(), bytes);
        side->onTransmitSuccess(FakeImageSource::recordFor(request));
    }
    // Runs what the side handed to the main queue.
    void drain() { RunLoop::main().drain(); }

    kvtest::TempHome home;
    fs::path cache;
    std::shared_ptr<View> container;
    std::shared_ptr<KVPPTImageSwitcher> slideView;
    std::shared_ptr<FakeImageSource> source = std::make_shared<FakeImageSource>();
    std::shared_ptr<FakeShowState> state = std::make_shared<FakeShowState>();
    std::shared_ptr<KVPPTSlideImageSide> side;
};

TEST_F(KVPPTSlideImageSideTest, AStartWaitsForTheWindowAndShowsTheSlideWhenItIsThere) {
    state->page = 5;
    state->total = 20;
    ASSERT_TRUE(side->takePresentation("F", 20));
    state->starting = true;
    // False: the seven slides around page 5 are not on the phone, so the start has to wait for
    // their arrival.
    EXPECT_FALSE(side->beginFirstLoad(20, 1024, 768, layout()));
    // 600 / 105 = 5 rows, half 2: slides 2 … 8 around page 5.
    const auto requests = source->requests();
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests.front().remotePath, "/F/0002.jpg");
    EXPECT_EQ(requests.back().remotePath, "/F/0008.jpg");
    // Normal images are asked for at width=960, twice the slide view's 480 width.
    EXPECT_EQ(requests.front().userInfo, "width=960");
    drain();  // the strip takes its row height on the main thread
    EXPECT_EQ(side->strip()->cellHeight(), 105);

    // Six of the seven arrive; the start is not done until the last image it waited for comes.
    for (size_t i = 0; i + 1 < requests.size(); ++i) deliver(requests[i], slidetest::slideJPEG(i + 2, 64));
    EXPECT_EQ(state->firstLoads, 0);
    deliver(requests.back(), slidetest::slideJPEG(8, 64));
    EXPECT_EQ(state->firstLoads, 1);

    state->starting = false;
    state->playing = true;
    side->initPPTThumbnailTableView();
    side->retrieveAllThumbnails();
    drain();
    ASSERT_TRUE(slideView->image());
    EXPECT_EQ(slideView->image()->width(), 64) << "the normal image of page 5";
    // 1024 × 768 and 480 × 360 are both 4:3, so fitting the slide leaves the height at 360.
    EXPECT_NEAR(slideView->frame().size.height, 360, 0.01) << "4:3 keeps the view's height";
    // The thumbnails go out from the current slide on.
    ASSERT_TRUE(source->waitForRequests(8));
    // Requests 0 … 6 are the seven normal images, so index 7 is the first thumbnail, and it is for
    // page 5.
    EXPECT_EQ(source->requests()[7].remotePath, "/F/0005.jpg");
    EXPECT_EQ(source->requests()[7].type, KVPPTResolutionSmall);
    side->stopDownloadThumbnailThread();
}

TEST_F(KVPPTSlideImageSideTest, EverythingOnThePhoneSucceedsAtOnceAndPageTurnsShowMissingOrCorruptFilesAsEmptyPages) {
    state->total = 3;
    ASSERT_TRUE(side->takePresentation("F", 3));
    const fs::path normal = cache / "F" / "normal_resolution";
    slidetest::writeBytes(normal / "0001.jpg", slidetest::slideJPEG(1, 64));
    slidetest::writeBytes(normal / "0002.jpg", {0xFF, 0xD8, 0xFF, 0x00, 0x13});
    slidetest::writeBytes(normal / "0003.jpg", slidetest::claimedSizeJPEG(20000, 20000));
    state->starting = true;
    // True with no requests: all three normal images are already in the cache, even the two that
    // will not decode normally.
    EXPECT_TRUE(side->beginFirstLoad(3, 1024, 768, layout()));
    EXPECT_EQ(source->requestCount(), 0u);
    state->starting = false;
    state->playing = true;
    side->initPPTThumbnailTableView();
    side->retrieveAllThumbnails();
    drain();
    const auto empty = Image::named("emptyDetailPage.png");
    EXPECT_NE(slideView->image(), empty);
    for (uint64_t page : {2, 3}) {
        state->page = page;
        side->turnPPTPageWithOption(KVSwitchOptionFromRight);
        // A corrupt file is the empty page; a 20,000 × 20,000 picture is decoded scaled, bounded.
        if (page == 2) {
            EXPECT_EQ(slideView->image(), empty);
        } else {
            ASSERT_TRUE(slideView->image());
            // Width times height in 64 bits is the decoded area, held against the loader's pixel
            // cap.
            EXPECT_LE(uint64_t(slideView->image()->width()) * uint64_t(slideView->image()->height()),
                      KVPPTSlideImageLoader::kMaxPixels);
        }
    }
    side->stopDownloadThumbnailThread();
}

TEST_F(KVPPTSlideImageSideTest, ALateLargeImageOfAnotherSlideIsNotShown) {
    state->total = 9;
    state->page = 4;
    ASSERT_TRUE(side->takePresentation("F", 9));
    // No value yet: slide 4's large image is not on the phone, so a request goes out and the
    // answer comes later.
    EXPECT_FALSE(side->requestLargeImage(320).has_value());
    const auto request = source->requests().back();
    EXPECT_EQ(request.remotePath, "/F/0004.jpg");
    // height=640 is twice the 320 passed in.
    EXPECT_EQ(request.userInfo, "height=640");
    EXPECT_EQ(request.type, KVPPTResolutionLarge);
    state->page = 5;  // the show moved on before it came
    deliver(request, slidetest::slideJPEG(4, 64));
    // Delivered while page 5 shows, slide 4's large image is not handed to the show state.
    EXPECT_EQ(state->largePage, 0u);
    state->page = 4;
    // The same record again once page 4 is back: now it matches, and largePage becomes 4.
    side->onTransmitSuccess(FakeImageSource::recordFor(request));
    EXPECT_EQ(state->largePage, 4u);
    // Now it is on the phone: answered at once.
    EXPECT_EQ(side->requestLargeImage(320), request.localPath().string());
}

// A thumbnail that fails is asked for once more while the thread waits for its batch; its second
// failure is final, and the thread moves on to the next batch.
TEST_F(KVPPTSlideImageSideTest, AFailedThumbnailIsRetriedOnceThenTheThreadMovesOn) {
    state->total = 16;
    state->page = 1;
    state->playing = true;
    ASSERT_TRUE(side->takePresentation("F", 16));
    side->initPPTThumbnailTableView();
    side->retrieveAllThumbnails();
    const auto& fetcher = side->thumbnailFetcher();
    // Spins the main loop until the first batch is out and the thread blocks on it.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fetcher.isWaiting(); }, std::chrono::seconds(10)));
    auto thumbnails = [&] {
        std::vector<FakeImageSource::Request> small;
        for (const auto& request : source->requests())
            if (request.type == KVPPTResolutionSmall) small.push_back(request);
        return small;
    };
    const auto batch = thumbnails();
    // 16 slides from page 1 in batches of 15: this batch is slides 1 … 15, leaving slide 16 for
    // the next one.
    ASSERT_EQ(batch.size(), KVPPTThumbnailFetcher::kBatchSize);
    // All but slide 1 arrive, so batch[0] is the batch's only open request.
    for (size_t i = 1; i < batch.size(); ++i) deliver(batch[i], slidetest::slideJPEG(i + 1, 32));

    const auto record = FakeImageSource::recordFor(batch[0]);
    // A timeout is the first failure: the image is asked for again and the batch keeps waiting.
    side->onRequestTimeout(record);
    EXPECT_EQ(source->retries(), 1u);
    EXPECT_TRUE(fetcher.isWaiting()) << "the retried thumbnail is still awaited";
    EXPECT_EQ(fetcher.inFlightCount(), 1u);
    side->onTransmitFail(record, "gone");
    EXPECT_EQ(source->retries(), 1u) << "the second failure is final";
    // Once every thumbnail of the batch is settled, the thread asks for slide 16 and then has
    // nothing left.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !fetcher.isRunning(); }, std::chrono::seconds(10)));
    EXPECT_EQ(thumbnails().back().remotePath, "/F/0016.jpg") << "the next batch was asked for";

    // An upload record is not a slide image: ignored.
    side->onRequestFail(std::make_shared<KVSendFileInfo>(), std::nullopt);
    EXPECT_EQ(source->retries(), 1u);
}

TEST_F(KVPPTSlideImageSideTest, TapsOnlyWhilePlayingAndOnAnotherSlide) {
    state->total = 40;
    ASSERT_TRUE(side->takePresentation("F", 40));
    side->strip()->setImageDataSource(std::vector<std::string>(40));
    side->strip()->reloadData();
    // Row 3 is slide 4; the tap is dropped because the show is not playing.
    side->strip()->onRowTapped(3);
    EXPECT_EQ(state->selected, 0u) << "not playing";
    state->playing = true;
    side->strip()->onRowTapped(0);
    EXPECT_EQ(state->selected, 0u) << "the current slide";
    side->strip()->onRowTapped(3);
    // Rows count from 0 and slides from 1, so row 3 selects slide 4.
    EXPECT_EQ(state->selected, 4u);
}

}  // namespace
