#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "mirroring/KVMirroringConfig.h"
#include "mirroring/KVVideoFrame.h"
#include "mirroring/KVVideoRendering.h"
#include "platform/foundation/ConditionLock.h"
#include "util/OVQueue.h"

// A thread with a queue that takes the decoder's frames and has the view draw the newest of them: a frame
// still waiting when a newer one comes is skipped (and counted in the log once a second), so at most one
// frame waits and a picture is drawn at the latest one draw after it was decoded. Also the façade through which the manager, the mirroring screen and the annotation layer reach
// the view's zoom, pan and point conversions (all of which answer zero while no view is set).
class KVVideoRenderer : public KVVideoRendering, public std::enable_shared_from_this<KVVideoRenderer> {
public:
    enum : int { kNeverStarted = 0, kRunning = 1, kEnded = 2 };
    static constexpr double kMinScale = 1.0;
    static constexpr double kMaxScale = 2.5;

    static KVVideoRenderer& sharedInstance();
    static std::shared_ptr<KVVideoRenderer> create(KVMirroringConfig config = KVMirroringConfig::shared());
    ~KVVideoRenderer() override;
    KVVideoRenderer(const KVVideoRenderer&) = delete;
    KVVideoRenderer& operator=(const KVVideoRenderer&) = delete;

    // Starts the rendering thread unless it runs and waits for it to begin; always YES.
    bool start() override;
    // Ends the thread and waits for it; at once when never started. A frame still waiting stays queued
    // and is drawn after the next start, unless a newer one comes first.
    void stop() override;
    bool isWorking() const override { return working_.load(); }
    // Queues a frame in place of any still waiting, and wakes the thread.
    void render(std::shared_ptr<const KVVideoFrame> frame) override;

    std::shared_ptr<KVVideoRendering> renderingView() const override;
    void setRenderingView(std::weak_ptr<KVVideoRendering> view) override;

    double scale() const override;
    // Clamped to 1.0..2.5.
    void setScale(double scale) override;
    void addScale(double factor) override;
    Point offset() const override;
    void setOffset(Point offset) override;
    void addOffset(Point delta) override;
    Point pointInContentFrame(Point viewPoint) const override;
    Point pointInRenderingView(Point picturePixel) const override;
    bool isInsideContentFrame(Point viewPoint) const override;
    double rvscale() const override;

    // For tests and measurements.
    size_t queuedFrameCount() const { return renderingQueue_.count(); }
    size_t maxQueuedFrames() const { return maxQueued_.load(); }
    // Frames not drawn because a newer one was waiting behind them.
    uint64_t skippedFrameCount() const { return skippedFrames_.load(); }
    int threadState() const { return workingConditionLock_.condition(); }

    // Use create().
    explicit KVVideoRenderer(KVMirroringConfig config);

private:
    void renderingLoop();

    const KVMirroringConfig config_;
    std::atomic<bool> working_{false};
    std::atomic<size_t> maxQueued_{0};
    std::atomic<uint64_t> skippedFrames_{0};

    std::mutex stageMutex_;  // start and stop one at a time
    std::thread renderingThread_;
    platform::foundation::Condition renderingCondition_;
    bool cancelled_ = false;  // under the condition's mutex
    OVQueue<std::shared_ptr<const KVVideoFrame>> renderingQueue_;
    platform::foundation::ConditionLock workingConditionLock_{kNeverStarted};

    mutable std::mutex viewMutex_;
    std::weak_ptr<KVVideoRendering> renderingView_;
};
