#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "MirroringTestSupport.h"
#include "ViewTestSupport.h"
#include "mirroring/KVMirroringView.h"

using mirroringtest::MirroringTest;
using platform::foundation::Notification;
using platform::graphics::Size;
using namespace std::chrono_literals;

namespace {
// Six pictures of 320 x 240; a 400 x 200 view shows them pillarboxed at k = 5/6.
kvtest::StreamGenerator::Options clipOptions(int frames = 6) {
    return {.width = 320, .height = 240, .frames = frames, .boxSize = 48, .step = 16};
}
}  // namespace

class MirroringEndToEnd : public MirroringTest {
protected:
    void buildWithView(std::optional<Size> screen, KVMirroringConfig config = mirroringtest::fastConfig(),
                       int frames = 6, double fps = 0) {
        build(mirroringtest::makeClip(clipOptions(frames)), screen, config, fps);
        view = KVMirroringView::create({0, 0, 400, 200}, 1.0);
        ASSERT_TRUE(view->isSetUp()) << view->setupError();
        manager->setRenderingView(std::static_pointer_cast<KVVideoRendering>(view));
    }
    void TearDown() override {
        MirroringTest::TearDown();
        view.reset();
    }

    std::shared_ptr<KVMirroringView> view;
};

TEST_F(MirroringEndToEnd, EveryPictureIsDecodedAndDrawnWhereTheGeometrySays) {
    SKIP_WITHOUT_GL();
    buildWithView(Size{1920, 1080});  // the display says one size, the stream has another
    std::atomic<int> begins{0};
    auto token = app->center.addObserver(KVMirroringServiceDataStreamBeginNotification,
                                         [&](const Notification&) { ++begins; });
    service->setDataStreamBeginTag();
    prepareAndStart();
    // Pictures that queued up behind a draw are skipped for the newest; the last one is always drawn.
    ASSERT_TRUE(runUntil([&] { return view->drawnFrameCount() + renderer->skippedFrameCount() == 6; }));
    EXPECT_TRUE(fake->waitForClipSent(10s));
    EXPECT_EQ(decoder->decodedPictureCount(), 6u);
    EXPECT_EQ(decoder->droppedUnitCount(), 0u);
    EXPECT_LE(renderer->maxQueuedFrames(), 1u);
    EXPECT_EQ(begins.load(), 1);

    // The record and the sizes follow the stream.
    drain();
    EXPECT_EQ(app->nodeManager->connectedNode()->resolution(), (KVNode::Size{320, 240}));
    EXPECT_EQ(manager->videoSize(), (Size{320, 240}));

    // The last picture: pillarboxed (k = 200 / 240), its colours in place within two levels.
    const auto geometry = view->geometry();
    EXPECT_NEAR(geometry.halfWidth(), 320.0 * (200.0 / 240) / 400, 1e-9);
    EXPECT_DOUBLE_EQ(geometry.halfHeight(), 1.0);
    const kvtest::StreamGenerator generator(clipOptions());
    const viewtest::ColourFn last = [&](int x, int y) { return generator.colourAt(5, x, y); };
    viewtest::expectDrawnAsGeometrySays(*view, 320, 240, last, 8);
    auto image = view->presentedImage();
    ASSERT_TRUE(image);
    EXPECT_TRUE(viewtest::near(image->pixel(10, 100), {0, 0, 0}, 0));   // band at the left
    EXPECT_TRUE(viewtest::near(image->pixel(390, 100), {0, 0, 0}, 0));  // band at the right
    // The moving square of the last picture, at its place.
    const auto centre = view->pointInRenderingView({generator.boxX(5) + 24.0, generator.boxY() + 24.0});
    EXPECT_TRUE(viewtest::near(image->pixel(static_cast<int>(centre.x), static_cast<int>(centre.y)),
                               kvtest::StreamGenerator::boxColour()));
    for (const auto& [x, y, quadrant] : {std::tuple{40.0, 100.0, 0}, std::tuple{280.0, 100.0, 1},
                                         std::tuple{40.0, 200.0, 2}, std::tuple{280.0, 200.0, 3}}) {
        const auto at = view->pointInRenderingView({x, y});
        EXPECT_TRUE(viewtest::near(image->pixel(static_cast<int>(at.x), static_cast<int>(at.y)),
                                   kvtest::StreamGenerator::quadrantColour(quadrant)))
            << "quadrant " << quadrant;
    }

    // A touch on the picture's centre goes to the middle of the display's space.
    const auto point = manager->absolutePointFromViewPoint({200, 100});
    EXPECT_DOUBLE_EQ(point.x, 32768);
    EXPECT_DOUBLE_EQ(point.y, 32767.5);
}

TEST_F(MirroringEndToEnd, WithoutASizeReplyThePrepareGoesOnAtZeroByZero) {
    SKIP_WITHOUT_GL();
    KVMirroringConfig config = mirroringtest::fastConfig();
    config.videoParamsTimeout = 0.3s;
    buildWithView(std::nullopt, config);
    std::mutex mutex;
    std::optional<Size> sizeWhenReady;
    std::optional<KVNode::Size> recordWhenReady;
    manager->prepareServiceWithCompletionBlock(mirroringtest::startStagesWhenReady(manager, [&](bool ready) {
        if (!ready) return;
        std::lock_guard lock(mutex);
        sizeWhenReady = manager->videoSize();
        recordWhenReady = app->nodeManager->connectedNode()->resolution();
    }));
    // Pictures that queued up behind a draw are skipped for the newest; the last one is always drawn.
    ASSERT_TRUE(runUntil([&] { return view->drawnFrameCount() + renderer->skippedFrameCount() == 6; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(sizeWhenReady, (Size{0, 0}));
        EXPECT_EQ(recordWhenReady, (KVNode::Size{0, 0}));
    }
    EXPECT_EQ(fake->sizeRequests(), 1u);
    drain();
    EXPECT_EQ(manager->videoSize(), (Size{320, 240}));
    EXPECT_EQ(app->nodeManager->connectedNode()->resolution(), (KVNode::Size{320, 240}));
}

TEST_F(MirroringEndToEnd, APausedStreamIsReportedDelayedThenBackToNormalOnce) {
    SKIP_WITHOUT_GL();
    KVMirroringConfig config = mirroringtest::fastConfig();
    config.watchdogInterval = 0.05s;
    config.stallThreshold = 0.4s;
    buildWithView(Size{320, 240}, config, 40, 30.0);
    struct Event {
        bool normal;   // back to normal, else delayed
        double delay;  // with delayed
    };
    std::mutex mutex;
    std::vector<Event> events;
    std::vector<platform::foundation::ObserverToken> tokens;
    tokens.push_back(app->center.addObserver(KVMirroringServiceDataStreamDelayedNotification, [&](const Notification& n) {
        std::lock_guard lock(mutex);
        events.push_back({false, n.userInfo.value("delay", 0.0)});
    }));
    tokens.push_back(app->center.addObserver(KVMirroringServiceDataStreamBackToNormalNotification,
                                             [&](const Notification&) {
                                                 std::lock_guard lock(mutex);
                                                 events.push_back({true, 0});
                                             }));
    // The delays since `from` that a return to normal ended, once there are at least four in a row. (A
    // loaded machine may stall the stream on its own as well; such a short episode does not count.)
    const auto stallEndedSince = [&](size_t from) -> std::optional<std::vector<double>> {
        std::lock_guard lock(mutex);
        std::vector<double> run;
        for (size_t i = from; i < events.size(); ++i) {
            if (!events[i].normal) {
                run.push_back(events[i].delay);
            } else if (run.size() >= 4) {
                return run;
            } else {
                run.clear();
            }
        }
        return std::nullopt;
    };
    // The delays reported in a row since `from`, up to now.
    const auto delayedSince = [&](size_t from) {
        std::lock_guard lock(mutex);
        size_t run = 0;
        for (size_t i = events.size(); i > from && !events[i - 1].normal; --i) ++run;
        return run;
    };

    prepareAndStart();
    // Paused by what the display sent (the drawing may lag far behind on a loaded machine), with most of
    // the clip still to come.
    ASSERT_TRUE(runUntil([&] { return fake->picturesSent() >= 5; }));
    fake->pause();
    size_t from = 0;
    {
        std::lock_guard lock(mutex);
        from = events.size();
    }
    ASSERT_TRUE(runUntil([&] { return delayedSince(from) >= 4; }));
    fake->resume();
    ASSERT_TRUE(runUntil([&] { return stallEndedSince(from).has_value(); }));
    // Each tick past the threshold reports, with a delay that keeps growing, then the return once.
    const std::vector<double> delays = *stallEndedSince(from);
    EXPECT_GT(delays.front(), 0.4);
    for (size_t i = 1; i < delays.size(); ++i) EXPECT_GT(delays[i], delays[i - 1]);
}
