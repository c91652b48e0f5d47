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

TEST(KVVideoRenderer, DrawsEveryFrameInOrderAndKeepsWhatIsQueuedAcrossAStop) {
    auto renderer = KVVideoRenderer::create();
    auto view = std::make_shared<FakeRendering>();
    renderer->setRenderingView(view);
    renderer->stop();  // never started: at once
    EXPECT_EQ(renderer->threadState(), KVVideoRenderer::kNeverStarted);

    EXPECT_TRUE(renderer->start());
    EXPECT_TRUE(renderer->isWorking());
    for (int i = 0; i < 10; ++i) renderer->render(frameNumber(i));
    ASSERT_TRUE(view->waitForFrames(10));
    renderer->stop();
    EXPECT_FALSE(renderer->isWorking());
    EXPECT_EQ(renderer->threadState(), KVVideoRenderer::kEnded);

    // Frames queued while stopped are drawn first after the next start.
    renderer->render(frameNumber(10));
    renderer->render(frameNumber(11));
    EXPECT_TRUE(renderer->start());
    renderer->render(frameNumber(12));
    ASSERT_TRUE(view->waitForFrames(13));
    for (int i = 0; i < 13; ++i) EXPECT_EQ(view->frames[static_cast<size_t>(i)]->width(), i + 2);
}

TEST(KVVideoRenderer, TheQueueKeepsABoundedNumberOfFrames) {
    KVMirroringConfig config;
    config.maxQueuedFrames = 4;
    auto renderer = KVVideoRenderer::create(config);
    auto view = std::make_shared<FakeRendering>();
    std::latch drawing(1), release(1);
    std::atomic<bool> first{true};
    view->beforeRender = [&](const KVVideoFrame&) {
        if (first.exchange(false)) {
            drawing.count_down();
            release.wait();  // the view is slow
        }
    };
    renderer->setRenderingView(view);
    ASSERT_TRUE(renderer->start());
    renderer->render(frameNumber(0));
    drawing.wait();
    for (int i = 1; i <= 10; ++i) renderer->render(frameNumber(i));
    EXPECT_EQ(renderer->queuedFrameCount(), 4u);
    EXPECT_EQ(renderer->droppedFrameCount(), 6u);
    release.count_down();
    ASSERT_TRUE(view->waitForFrames(5));
    // The newest ones are kept.
    EXPECT_EQ(view->frames[1]->width(), 7 + 2);
    EXPECT_EQ(view->frames[4]->width(), 10 + 2);
    renderer->stop();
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
