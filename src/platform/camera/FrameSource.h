#pragma once

#include <cstdint>
#include <functional>

#include "platform/camera/CameraFrame.h"

namespace platform::camera {

// What a source may hand on and decode. Previews and code reading need no more than a screen's worth
// of pixels; still capture will ask its source for full-size pictures of its own.
struct FrameLimits {
    int maxFrameWidth = 1920;
    int maxFrameHeight = 1920;
    // A decoded picture larger than this (width × height) is refused before its pixels are allocated.
    uint64_t maxDecodedPixels = graphics::DecodeOptions::kDefaultMaxPixels;
};

// Where a capture device's pictures come from: a camera, a picture or video file, or pictures a
// program supplies. A source delivers its frames on a thread of its own while it runs.
class FrameSource {
public:
    using FrameHandler = std::function<void(const CameraFramePtr& frame)>;

    virtual ~FrameSource() = default;

    // Starts delivering frames to `handler`; false when already running.
    virtual bool start(FrameHandler handler) = 0;
    // Stops; once it returns the handler is not called again. Not to be called from the handler.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // True once a run ended on its own (the file or camera went away) rather than by stop().
    virtual bool hasEnded() const { return false; }
};

}  // namespace platform::camera
