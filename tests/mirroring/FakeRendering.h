#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mirroring/KVVideoFrame.h"
#include "mirroring/KVVideoRendering.h"

// A renderer or view stand-in that records the frames it is given.
class FakeRendering : public KVVideoRendering {
public:
    bool start() override { return true; }
    void stop() override {}
    bool isWorking() const override { return working; }
    double scale() const override { return scale_; }
    void setScale(double scale) override { scale_ = scale; }
    Point offset() const override { return {}; }
    void setOffset(Point) override {}
    std::shared_ptr<KVVideoRendering> renderingView() const override { return nullptr; }
    void setRenderingView(std::weak_ptr<KVVideoRendering>) override {}

    void render(std::shared_ptr<const KVVideoFrame> frame) override {
        if (beforeRender) beforeRender(*frame);
        {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
        }
        changed.notify_all();
    }

    // Waits until `count` frames have come; false after the deadline.
    bool waitForFrames(size_t count, std::chrono::duration<double> timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return frames.size() >= count; });
    }
    size_t frameCount() {
        std::lock_guard lock(mutex);
        return frames.size();
    }

    bool working = true;
    std::function<void(const KVVideoFrame&)> beforeRender;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<const KVVideoFrame>> frames;

private:
    double scale_ = 1.0;
};

// Holds the first frame a FakeRendering is given, and with it the decoder that hands it over, until
// released: the decoder's queue is then the test's to fill. Set it up before the decoder starts, and
// declare it after the pipeline: it releases the frame when it goes, before the pipeline is stopped,
// however the test ends.
class FirstFrameHold {
public:
    explicit FirstFrameHold(FakeRendering& renderer) : state_(std::make_shared<State>()) {
        renderer.beforeRender = [state = state_](const KVVideoFrame&) { state->hold(); };
    }
    ~FirstFrameHold() { release(); }
    FirstFrameHold(const FirstFrameHold&) = delete;
    FirstFrameHold& operator=(const FirstFrameHold&) = delete;

    bool waitUntilHeld(std::chrono::duration<double> timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->held; });
    }
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        void hold() {
            std::unique_lock lock(mutex);
            if (held) return;  // only the first frame
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

