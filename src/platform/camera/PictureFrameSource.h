#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/camera/FrameSource.h"
#include "platform/foundation/Dispatch.h"

namespace platform::camera {

// Frames a program supplies (tests, a still stand-in): while it runs, each show() delivers the picture,
// fitted to the frame bound, as the next frame on the source's own queue; start() delivers the picture
// shown last again, as a camera pointed at it would.
class PictureFrameSource final : public FrameSource {
public:
    explicit PictureFrameSource(FrameLimits limits = {});
    ~PictureFrameSource() override;

    void show(graphics::ImagePtr picture);
    // Frames delivered since the source was made.
    uint64_t deliveredCount() const;

    bool start(FrameHandler handler) override;
    void stop() override;
    bool isRunning() const override;

private:
    void deliver(const graphics::ImagePtr& picture);

    const FrameLimits limits_;
    mutable std::mutex mutex_;
    FrameHandler handler_;
    graphics::ImagePtr picture_;
    bool running_ = false;
    uint64_t index_ = 0;
    uint64_t delivered_ = 0;
    std::chrono::steady_clock::time_point startedAt_;
    // Last, so that its thread ends before the state its tasks use.
    foundation::SerialQueue queue_{"camera.pictures"};
};

}  // namespace platform::camera
