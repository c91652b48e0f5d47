#include <gtest/gtest.h>

#include "SlideTestSupport.h"
#include "platform/ui/Application.h"
#include "screens/slides/KVPPTSlideImageSide.h"
#include "transfer/TransferTestSupport.h"

// The image side against the fake display's transfer side serving a generated deck, through the app's own
// transfer engine.

namespace {

using namespace platform::ui;
using namespace transfertest;
namespace fs = std::filesystem;
using slidetest::FakeShowState;

class KVPPTSlideDeckEndToEndTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        Application::shared().resetForTesting();
        Application::shared().setScreen({1024, 768}, 1.0);
        fs::create_directories(home.path() / "deck");
        deck = std::make_shared<kvtest::FakeDisplaySlideDeck>(
            kvtest::FakeDisplaySlideDeck::Options{.fuid = "F", .pages = 40, .folder = home.path() / "deck"});
        transfer->setFetchScript([deck = deck](const nlohmann::json& request) {
            kvtest::FakeDisplayTransfer::FetchAnswer answer;
            if (auto file = deck->fileFor(request)) answer.file = *file;
            else answer.answer = kvtest::FakeDisplayTransfer::Answer::refuse;
            return answer;
        });
        auto table = std::make_shared<TableView>(Rect{0, 0, 140, 600});
        slideView = std::make_shared<KVPPTImageSwitcher>(Rect{200, 100, 480, 360});
        side = KVPPTSlideImageSide::create(
            {slideView, KVPPTThumbnailStrip::create(table, false), app->engine, nullptr, KVPPTCacheFolder()});
        side->setShowState(state);
        side->prepareAtFirstAppearance(slideView->frame(), nullptr);
    }
    void TearDown() override {
        side->stopDownloadThumbnailThread();
        TransferTest::TearDown();
    }

    std::shared_ptr<kvtest::FakeDisplaySlideDeck> deck;
    std::shared_ptr<KVPPTImageSwitcher> slideView;
    std::shared_ptr<FakeShowState> state = [] {
        auto s = std::make_shared<FakeShowState>();
        s->starting = true;
        s->total = 40;
        return s;
    }();
    std::shared_ptr<KVPPTSlideImageSide> side;
};

TEST_F(KVPPTSlideDeckEndToEndTest, AStartAfterAnotherScreenTookTheSlotGetsItsImagesAndEveryThumbnail) {
    // Another screen (the camera, the upload list) holds the engine's delegate slot.
    ASSERT_NE(app->engine->delegate(), side);
    ASSERT_TRUE(side->takePresentation("F", 40));
    EXPECT_FALSE(side->beginFirstLoad(40, 1024, 768, {{1024, 768}, {140, 600}, false}));
    EXPECT_EQ(app->engine->delegate(), side) << "the slot is taken back with the first request";
    ASSERT_TRUE(runUntil([&] { return state->firstLoads == 1; }, kWait));
    // Slides 1 … 6 (page 1 of 40, five rows fit): the normal images, drawn at width=960.
    for (long n = 1; n <= 6; ++n) {
        const auto file = KVPPTDownloadFolder("F", KVPPTResolutionNormal) / KVPPTSlideFileName(n);
        auto picture = Image::fromFile(file.string());
        ASSERT_TRUE(picture) << file;
        EXPECT_EQ(picture->width(), 960);
    }

    state->starting = false;
    state->playing = true;
    side->initPPTThumbnailTableView();
    side->retrieveAllThumbnails();
    const fs::path normal = KVPPTDownloadFolder("F", KVPPTResolutionNormal);
    EXPECT_EQ(side->shownImagePath(), (normal / "0001.jpg").string());
    // Fitted to the view once: 480 × 360 points at one pixel a point.
    EXPECT_EQ(slideView->image()->width(), 480);
    // The thumbnails come in batches of 15 until all 40 are on the phone.
    const fs::path small = KVPPTDownloadFolder("F", KVPPTResolutionSmall);
    ASSERT_TRUE(runUntil(
        [&] {
            return !side->thumbnailFetcher().isRunning() && fs::exists(small / KVPPTSlideFileName(40)) &&
                   fs::exists(small / KVPPTSlideFileName(26));
        },
        kWait));
    EXPECT_EQ(side->thumbnailFetcher().batchesRequested(), 3u);
    EXPECT_EQ(Image::fromFile((small / "0001.jpg").string())->width(), 120);

    // A turn to a page outside the first window: its normal image is fetched and shown when it arrives.
    state->page = 7;
    side->turnPPTPageWithOption(KVSwitchOptionFromRight);
    EXPECT_EQ(side->shownImagePath(), (small / "0007.jpg").string()) << "the thumbnail until then";
    ASSERT_TRUE(runUntil([&] { return side->shownImagePath() == (normal / "0007.jpg").string(); }, kWait));
}

}  // namespace
