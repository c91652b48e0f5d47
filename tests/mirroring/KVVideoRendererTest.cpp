#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "FakeRendering.h"
#include "mirroring/KVVideoRenderer.h"

using platform::graphics::Point;

namespace {
std::shared_ptr<const KVVideoFrame> frameNumber(int n) {
    // The width carries the frame's number.
    return std::make_shared<const KVVideoFrame>(n + 2, 2, std::vector<uint8_t>(static_cast<size_t>(2 * (n + 2))),
                                                std::vector<uint8_t>(), std::vector<uint8_t>());
}
}  // namespace

TEST(KVVideoRenderer, DrawsFramesInOrderAndTheNewestOfWhatIsQueuedAcrossAStop) {
    auto renderer = KVVideoRenderer::create();
    auto view = std::make_shared<FakeRendering>();
    renderer->setRenderingView(view);
    renderer->stop();  // never started: at once
    EXPECT_EQ(renderer->threadState(), KVVideoRenderer::kNeverStarted);

    EXPECT_TRUE(renderer->start());
    EXPECT_TRUE(renderer->isWorking());
    // One at a time, as a decoder slower than the view hands them over: each is drawn.
    for (int i = 0; i < 5; ++i) {
        renderer->render(frameNumber(i));
        ASSERT_TRUE(view->waitForFrames(static_cast<size_t>(i) + 1));
    }
    renderer->stop();
    EXPECT_FALSE(renderer->isWorking());
    EXPECT_EQ(renderer->threadState(), KVVideoRenderer::kEnded);

    // Frames queued while stopped stay queued; after the next start the newest of them is drawn.
    renderer->render(frameNumber(5));
    renderer->render(frameNumber(6));
    EXPECT_TRUE(renderer->start());
    ASSERT_TRUE(view->waitForFrames(6));
    renderer->render(frameNumber(7));
    ASSERT_TRUE(view->waitForFrames(7));
    renderer->stop();
    std::vector<int> drawn;
    for (const auto& frame : view->frames) drawn.push_back(frame->width() - 2);
    EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(renderer->skippedFrameCount(), 1u);
}

TEST(KVVideoRenderer, FramesThatWaitedBehindASlowDrawAreSkippedForTheNewest) {
    auto renderer = KVVideoRenderer::create();
    auto view = std::make_shared<FakeRendering>();
    std::latch drawing(1), release(1);
    std::atomic<bool> first{true};
    view->beforeRender = [&](const KVVideoFrame&) {
        if (first.exchange(false)) {
            drawing.count_down();
            release.wait();  // the view is slow once
        }
    };
    renderer->setRenderingView(view);
    ASSERT_TRUE(renderer->start());
    renderer->render(frameNumber(0));
    drawing.wait();
    for (int i = 1; i <= 5; ++i) renderer->render(frameNumber(i));
    release.count_down();
    ASSERT_TRUE(view->waitForFrames(2));
    renderer->stop();
    // The draw after the slow one shows the newest picture; the four before it are counted, not drawn.
    ASSERT_EQ(view->frameCount(), 2u);
    EXPECT_EQ(view->frames[1]->width(), 5 + 2);
    EXPECT_EQ(renderer->skippedFrameCount(), 4u);
    EXPECT_EQ(renderer->maxQueuedFrames(), 1u);
}

TEST(KVVideoRenderer, IsTheFacadeOfTheViewsZoomPanAndConversions) {
    auto renderer = KVVideoRenderer::create();
    // No view: everything answers zero.
    EXPECT_EQ(renderer->scale(), 0);
    EXPECT_EQ(renderer->pointInContentFrame({10, 10}), (Point{0, 0}));
    EXPECT_FALSE(renderer->isInsideContentFrame({10, 10}));
    EXPECT_EQ(renderer->rvscale(), 0);

    auto view = std::make_shared<FakeRendering>();
    renderer->setRenderingView(view);
    EXPECT_EQ(renderer->renderingView(), view);
    struct Case {
        double asked, set;
    };
    for (const Case& c : {Case{3.0, 2.5}, Case{0.5, 1.0}, Case{1.7, 1.7}, Case{2.5, 2.5}, Case{1.0, 1.0}}) {
        renderer->setScale(c.asked);
        EXPECT_DOUBLE_EQ(renderer->scale(), c.set) << "asked " << c.asked;
    }
    view.reset();  // a weak reference: the view may go
    EXPECT_EQ(renderer->renderingView(), nullptr);
}

TEST(KVVideoRenderer, StartAndStopAHundredTimesWhileFramesFlow) {
    auto renderer = KVVideoRenderer::create();
    auto view = std::make_shared<FakeRendering>();
    renderer->setRenderingView(view);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        int n = 0;
        while (!done) {
            // As the decoder does: frames only while the renderer works, and not faster than it draws.
            if (renderer->isWorking() && renderer->queuedFrameCount() < 4) renderer->render(frameNumber(n++ % 50));
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(renderer->start());
        renderer->stop();
        ASSERT_EQ(renderer->threadState(), KVVideoRenderer::kEnded);
    }
    done = true;
    producer.join();
}
