#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/camera/CaptureDeviceLibrary.h"
#include "platform/camera/FrameSource.h"

namespace platform::camera {

// Frames read with libavformat and decoded with libavcodec: from a picture or video file, or from a
// V4L2 camera through libavdevice (loaded when a camera is first started). A video file plays at its own
// pace and starts again at its end; a picture (a file that holds one frame) is delivered again every
// still interval, as a camera pointed at it would; a camera delivers what it captures. Every frame is
// scaled down to the frame bound as it is converted, and a picture larger than the decode bound is
// refused before it is decoded.
class MediaFrameSource final : public FrameSource {
public:
    enum class Kind { File, VideoDevice };

    struct Options {
        FrameLimits limits;
        double stillInterval = 0.2;  // seconds
        // The library that reads cameras; when it cannot be loaded a camera ends at once with "no camera".
        std::string deviceLibrary = captureDeviceLibraryName();
    };

    MediaFrameSource(Kind kind, std::string location, Options options);
    MediaFrameSource(Kind kind, std::string location) : MediaFrameSource(kind, std::move(location), Options{}) {}
    ~MediaFrameSource() override;
    MediaFrameSource(const MediaFrameSource&) = delete;
    MediaFrameSource& operator=(const MediaFrameSource&) = delete;

    Kind kind() const { return kind_; }
    const std::string& location() const { return location_; }

    bool start(FrameHandler handler) override;
    void stop() override;
    bool isRunning() const override;

    // Why the last run ended early (the file or camera could not be opened or decoded); empty when it
    // did not. Also written to the log.
    std::string lastError() const;
    // True once the last run has ended on its own (an error, or a camera that went away).
    bool hasEnded() const override;
    // Waits until the last run has ended on its own or the timeout passed.
    bool waitUntilEnded(double seconds) const;

private:
    void run(FrameHandler handler);
    void fail(const std::string& reason);
    // Waits until `deadline` or until stopped; false when stopped.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    static int interruptCallback(void* opaque);

    const Kind kind_;
    const std::string location_;
    const Options options_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool running_ = false;
    bool ended_ = false;
    std::string lastError_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace platform::camera
