#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVError.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

class KVVideoRendering;

// What the video decoder answers: the listener hands it NAL units, the manager starts and stops it.
class KVVideoDecoding {
public:
    using Bytes = std::vector<uint8_t>;
    using Size = platform::graphics::Size;
    // The image, or none (the error says why when there is one).
    using ScreenshotCompletion =
        std::function<void(std::optional<platform::graphics::Image> image, std::optional<KVError> error)>;

    virtual ~KVVideoDecoding() = default;

    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isWorking() const = 0;
    virtual void screenshotCurrentFrameWithCompletionBlock(ScreenshotCompletion completion) = 0;
    virtual std::shared_ptr<KVVideoRendering> renderer() const = 0;
    virtual void setRenderer(std::weak_ptr<KVVideoRendering> renderer) = 0;
    virtual Size videoSize() const = 0;
    virtual void setVideoSize(Size size) = 0;

    // Optional: one NAL unit with its start code.
    virtual void enqueueData(Bytes /*unit*/) {}
    // Optional: waits until enqueueData can take a unit of `bytes` without dropping one; false after
    // `timeout`.
    virtual bool waitForRoom(size_t /*bytes*/, platform::foundation::Seconds /*timeout*/) { return true; }
    // Optional: times the decoder refused to set itself up for pictures over its bound.
    virtual uint64_t refusedPictureSizeCount() const { return 0; }
};
