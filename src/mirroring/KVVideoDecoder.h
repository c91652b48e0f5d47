#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "mirroring/KVMirroringConfig.h"
#include "mirroring/KVVideoDecoding.h"
#include "platform/foundation/ConditionLock.h"
#include "platform/foundation/Dispatch.h"
#include "util/OVQueue.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Turns the NAL units that the stream listener cuts from the display's H.264 stream into pictures, on a
// thread of its own fed through a FIFO queue and a condition. Each picture is packed into a KVVideoFrame
// and handed to the renderer; the last one is kept for screenshots.
//
// Threads: the decoder starts with slice threads, which add no delay but only help streams that have
// several slices a picture. When it falls behind (a backlog of units that does not shrink for
// kBehindPictures pictures) it moves to frame threads at the next key picture: they keep up with
// 2160p30 on four cores but each holds one picture back.
class KVVideoDecoder : public KVVideoDecoding, public std::enable_shared_from_this<KVVideoDecoder> {
public:
    // Thread states.
    enum : int { kNeverStarted = 0, kRunning = 1, kEnded = 2 };

    // Called on the decoding thread when the picture size changes; the manager stores the size in the
    // display record and in its own video size.
    using PictureSizeHandler = std::function<void(Size size)>;

    static KVVideoDecoder& sharedInstance();
    static std::shared_ptr<KVVideoDecoder> create(KVMirroringConfig config = KVMirroringConfig::shared());
    ~KVVideoDecoder() override;
    KVVideoDecoder(const KVVideoDecoder&) = delete;
    KVVideoDecoder& operator=(const KVVideoDecoder&) = delete;

    // A new queue and a new codec context, then the thread; YES also when it already runs. NO when the
    // codec cannot be opened (the thread is not started).
    bool start() override;
    // Ends the thread, waiting for it, and frees the codec context. At once when never started.
    void stop() override;
    bool isWorking() const override { return working_.load(); }
    // Appends one unit (with its start code) and wakes the thread. When the queue is full the oldest
    // unit is dropped with a log line: a memory guard for callers that do not wait for room.
    void enqueueData(Bytes unit) override;
    // Waits until the queue has room for a unit (or the thread is not running); false after `timeout`.
    bool waitForRoom(platform::foundation::Seconds timeout) override;

    // Converts the last decoded picture to RGB on the "screenshot" queue and completes there with the
    // image. With no picture yet the completion runs at once on the caller's thread, with no image.
    void screenshotCurrentFrameWithCompletionBlock(ScreenshotCompletion completion) override;

    std::shared_ptr<KVVideoRendering> renderer() const override;
    void setRenderer(std::weak_ptr<KVVideoRendering> renderer) override;
    Size videoSize() const override;
    void setVideoSize(Size size) override;
    void setPictureSizeHandler(PictureSizeHandler handler);

    // A packed RGB24 picture to an image of width x height pixels.
    static std::optional<platform::graphics::Image> imageFromAVPicture(const AVFrame& picture, int width,
                                                                       int height);

    // Counters for tests and measurements.
    uint64_t decodedPictureCount() const { return decodedPictures_.load(); }
    uint64_t droppedUnitCount() const { return droppedUnits_.load(); }
    size_t maxQueuedUnits() const { return maxQueued_.load(); }
    size_t queuedUnitCount() const { return decodeQueue_.count(); }
    int threadState() const { return workingConditionLock_.condition(); }
    // Whether the thread decodes on frame threads (for tests and measurements; read on the thread's
    // own terms, so only meaningful once units have been decoded).
    bool usesFrameThreads() const { return frameThreads_.load(); }

    // Use create().
    explicit KVVideoDecoder(KVMirroringConfig config);

private:
    // Watches the backlog after each picture; tells once when frame threads should be taken.
    struct BehindWatch {
        bool picture(size_t waiting, size_t threshold);
        int pictures = 0;
        size_t firstBacklog = 0;
        bool wantsFrameThreads = false;
    };

    void decodingLoop();
    void decodeUnit(const Bytes& unit, AVPacket* packet, AVFrame* picture);
    // With frame threads and nothing queued, has the pictures they hold back come out.
    void pushOutHeldPictures(AVPacket* packet, AVFrame* picture);
    // A frame-threaded context from this key picture on, fed the last parameter sets first.
    void switchToFrameThreads();
    // Sends one packet and takes every picture it yields.
    void decodePacket(AVPacket* packet, AVFrame* picture);
    void handlePicture(const AVFrame& picture);

    const KVMirroringConfig config_;

    std::atomic<bool> working_{false};
    std::atomic<uint64_t> decodedPictures_{0};
    std::atomic<uint64_t> droppedUnits_{0};
    std::atomic<size_t> maxQueued_{0};

    // Start and stop run one at a time; they own the codec context between runs of the thread.
    std::mutex stageMutex_;
    std::thread decodingThread_;
    AVCodecContext* codecContext_ = nullptr;
    int frameWidth_ = 0;   // written by start before the thread exists, then only by the thread
    int frameHeight_ = 0;
    std::atomic<bool> frameThreads_{false};
    Bytes lastSPS_, lastPPS_;  // the decoding thread's

    // Guards the queue's hand-over and the cancellation flag; the thread waits on it.
    platform::foundation::Condition decodingCondition_;
    std::condition_variable roomAvailable_;  // with the condition's mutex: a unit has left the queue
    bool cancelled_ = false;
    OVQueue<Bytes> decodeQueue_;
    platform::foundation::ConditionLock workingConditionLock_{kNeverStarted};

    // The last picture, a frame of its own; held around every change and every conversion.
    mutable std::mutex screenshotLock_;
    AVFrame* decodedFrame_ = nullptr;
    SwsContext* conversionContext_ = nullptr;  // used on the screenshot queue only

    mutable std::mutex stateMutex_;
    std::weak_ptr<KVVideoRendering> renderer_;
    Size videoSize_;
    PictureSizeHandler pictureSizeHandler_;

    // Last, so that it finishes its conversions before the rest goes.
    std::shared_ptr<platform::foundation::SerialQueue> screenshotQueue_;
};
