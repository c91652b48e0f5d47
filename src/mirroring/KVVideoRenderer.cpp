/*
 * Runs a rendering thread that draws the newest decoded frame on a weakly held view. render
 * replaces any frame still waiting, counts the skip, and wakes the thread, which draws outside the
 * queue's lock. start and stop are serialized by stageMutex_ and handshake with the thread through
 * workingConditionLock_ (kRunning, then kEnded), each wait bounded by kThreadHandshakeTimeout. The
 * zoom, pan and coordinate calls forward to the current view and give zero or false when it is
 * gone.
 */
#include "mirroring/KVVideoRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"

using platform::foundation::Seconds;

namespace {
// Past this bound, start still returns true after a log line, and stop still joins.
constexpr Seconds kThreadHandshakeTimeout{30.0};

// Logs the pictures skipped for a newer one at most once a second.
class SkipReport {
public:
    // `total`: all skipped so far.
    void update(uint64_t total) {
        // Accumulates the rise since the last total: totals 3 then 7 leave 7 pending, logged by
        // the first update at least a second after the last flush.
        pending_ += total - seen_;
        seen_ = total;
        if (pending_ > 0 && std::chrono::steady_clock::now() - last_ >= std::chrono::seconds(1)) flush();
    }
    void flush() {
        if (pending_ > 0) {
            KVLog("rendering skipped %llu older frames for newer ones", static_cast<unsigned long long>(pending_));
        }
        // The clock restarts even when nothing was pending, so the next line waits a full second.
        pending_ = 0;
        last_ = std::chrono::steady_clock::now();
    }

private:
    uint64_t seen_ = 0;
    uint64_t pending_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};
}  // namespace

KVVideoRenderer& KVVideoRenderer::sharedInstance() {
    // The instance is held through a heap shared_ptr that is never deleted, so no static
    // destructor stops it at exit.
    static auto* instance = new std::shared_ptr<KVVideoRenderer>(create());  // lives as long as the process
    return **instance;
}

std::shared_ptr<KVVideoRenderer> KVVideoRenderer::create(KVMirroringConfig config) {
    return std::make_shared<KVVideoRenderer>(std::move(config));
}

KVVideoRenderer::KVVideoRenderer(KVMirroringConfig config) : config_(std::move(config)) {}

KVVideoRenderer::~KVVideoRenderer() { stop(); }

bool KVVideoRenderer::start() {
    std::lock_guard stage(stageMutex_);
    // A thread that has ended but was not joined is joined here before a new one replaces it;
    // assigning over a joinable std::thread would terminate.
    if (workingConditionLock_.condition() == kRunning) return true;
    if (renderingThread_.joinable()) renderingThread_.join();
    {
        std::lock_guard lock(renderingCondition_.mutex());
        // Reset under the mutex before the thread exists, so the new loop does not see an old
        // stop.
        cancelled_ = false;
    }
    renderingThread_ = std::thread([this] { renderingLoop(); });
    // Waits until the thread reports running, then puts the same condition back.
    if (workingConditionLock_.lockWhenCondition(kRunning, kThreadHandshakeTimeout)) {
        workingConditionLock_.unlockWithCondition(kRunning);
    } else {
        KVLog("rendering thread did not begin in time");
    }
    return true;
}

void KVVideoRenderer::stop() {
    std::lock_guard stage(stageMutex_);
    // A thread that has been joined is no longer joinable, so a second stop returns here.
    if (!renderingThread_.joinable()) return;  // never started, or already stopped
    {
        std::lock_guard lock(renderingCondition_.mutex());
        // Set under the mutex that the loop's wait predicate runs under, so the flag cannot change
        // between its test and its wait.
        cancelled_ = true;
    }
    renderingCondition_.broadcast();
    // A bounded wait for kEnded, after which join follows regardless.
    if (workingConditionLock_.lockWhenCondition(kEnded, kThreadHandshakeTimeout)) {
        workingConditionLock_.unlockWithCondition(kEnded);
    }
    renderingThread_.join();
}

void KVVideoRenderer::render(std::shared_ptr<const KVVideoFrame> frame) {
    if (!frame) return;
    {
        std::lock_guard lock(renderingCondition_.mutex());
        // The newest picture wins: one still waiting for its draw would only show the past, and a 2160p
        // frame holds 12 MB. So at most one frame waits.
        while (renderingQueue_.dequeue()) ++skippedFrames_;
        renderingQueue_.enqueue(std::move(frame));
        const size_t count = renderingQueue_.count();
        if (count > maxQueued_.load()) maxQueued_.store(count);
    }
    // Signalled after the lock is released, so the woken thread can take the mutex at once.
    renderingCondition_.signal();
}

void KVVideoRenderer::renderingLoop() {
    platform::foundation::setCurrentThreadName("KVVideoRenderer");
    KVLog("rendering thread begins");
    // working_ is set before the handshake, so isWorking is true by the time start returns from a
    // successful wait.
    working_.store(true);
    workingConditionLock_.lock();
    workingConditionLock_.unlockWithCondition(kRunning);

    SkipReport report;
    for (;;) {
        std::optional<std::shared_ptr<const KVVideoFrame>> frame;
        {
            // Cancellation is tested under the lock before waiting, so a stop is never missed.
            std::unique_lock lock(renderingCondition_.mutex());
            renderingCondition_.wait(lock, [this] { return cancelled_ || renderingQueue_.count() > 0; });
            // Cancellation wins over a waiting frame: a frame still queued at stop is dropped
            // undrawn.
            if (cancelled_) break;
            frame = renderingQueue_.dequeue();
        }
        // skippedFrames_ is atomic, so the report runs outside the lock.
        report.update(skippedFrames_.load());
        // Drawn outside the lock, so the decoder never waits for a draw.
        if (frame) {
            // With no view, or one already gone, the frame is dropped.
            if (auto view = renderingView()) {
                view->render(std::move(*frame));
                // A view belongs to the main thread: when this is the last reference, let it go there.
                if (view.use_count() == 1) platform::foundation::RunLoop::main().async([released = std::move(view)] {});
            }
        }
    }
    // Counts skips since the last update, then logs whatever is pending regardless of the
    // one-second spacing.
    report.update(skippedFrames_.load());
    report.flush();

    working_.store(false);
    KVLog("rendering thread ends");
    // kEnded is posted last, after working_ is cleared, and stop waits for it before joining.
    workingConditionLock_.lock();
    workingConditionLock_.unlockWithCondition(kEnded);
}

std::shared_ptr<KVVideoRendering> KVVideoRenderer::renderingView() const {
    std::lock_guard lock(viewMutex_);
    // Returns null once the view has been destroyed; callers then use their zero results.
    return renderingView_.lock();
}

void KVVideoRenderer::setRenderingView(std::weak_ptr<KVVideoRendering> view) {
    std::lock_guard lock(viewMutex_);
    renderingView_ = std::move(view);
}

double KVVideoRenderer::scale() const {
    auto view = renderingView();
    return view ? view->scale() : 0;
}

void KVVideoRenderer::setScale(double scale) {
    // std::clamp lets a NaN through; the view keeps its scale instead.
    if (!std::isfinite(scale)) return;
    // Only setScale clamps to kMinScale..kMaxScale; addScale passes its factor to the view
    // unchecked.
    if (auto view = renderingView()) view->setScale(std::clamp(scale, kMinScale, kMaxScale));
}

void KVVideoRenderer::addScale(double factor) {
    if (auto view = renderingView()) view->addScale(factor);
}

KVVideoRendering::Point KVVideoRenderer::offset() const {
    auto view = renderingView();
    return view ? view->offset() : Point{};
}

void KVVideoRenderer::setOffset(Point offset) {
    if (auto view = renderingView()) view->setOffset(offset);
}

void KVVideoRenderer::addOffset(Point delta) {
    if (auto view = renderingView()) view->addOffset(delta);
}

KVVideoRendering::Point KVVideoRenderer::pointInContentFrame(Point viewPoint) const {
    auto view = renderingView();
    // With no view, the conversions give the zero point, and isInsideContentFrame gives false.
    return view ? view->pointInContentFrame(viewPoint) : Point{};
}

KVVideoRendering::Point KVVideoRenderer::pointInRenderingView(Point picturePixel) const {
    auto view = renderingView();
    return view ? view->pointInRenderingView(picturePixel) : Point{};
}

bool KVVideoRenderer::isInsideContentFrame(Point viewPoint) const {
    auto view = renderingView();
    return view && view->isInsideContentFrame(viewPoint);
}

double KVVideoRenderer::rvscale() const {
    auto view = renderingView();
    return view ? view->rvscale() : 0;
}
