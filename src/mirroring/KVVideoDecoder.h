#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "mirroring/KVDecodeRateWatch.h"
#include "mirroring/KVMirroringConfig.h"
#include "mirroring/KVPictureFormatConverter.h"
#include "mirroring/KVVideoDecoding.h"
#include "platform/foundation/ConditionLock.h"
#include "platform/foundation/Dispatch.h"
#include "util/OVQueue.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/foundation/KVLogThrottle.h"

class KVVideoFrame;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
namespace platform::media {
struct CodecLibrary;
}

// Turns the NAL units that the stream listener cuts from the display's H.264 stream into pictures, on a
// thread of its own fed through a FIFO queue and a condition. Each picture is packed into a KVVideoFrame
// and handed to the renderer; the last one is kept for screenshots.
//
// Threads: the decoder starts with slice threads, which add no delay but only help streams that have
// several slices a picture. When one thread cannot keep up with the stream (KVDecodeRateWatch: the
// pictures it decodes a second against those arriving) it moves to frame threads: they keep up
// with 2160p30 on four cores but each holds one picture back. A frame-threaded context needs a key
// picture to begin with, so the units since the last one are kept and decoded again on it, unless going
// on to the next key picture costs less (KVDecodeRateWatch::decodingAgainCostsLess); the pictures
// already shown come out a second time and are left out (each picture is known by the number that its
// units carry through the decoder).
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
    // Appends one unit (with its start code) and wakes the thread. When the queue has no room for it (in
    // units or in bytes) the oldest units are dropped with a log line: a memory guard for callers that do
    // not wait for room.
    void enqueueData(Bytes unit) override;
    // Waits until the queue has room for a unit of `bytes` (or the thread is not running); false after
    // `timeout`. An empty queue has room for any unit.
    bool waitForRoom(size_t bytes, platform::foundation::Seconds timeout) override;
    // Times the decoder refused to set itself up for pictures over the bound.
    uint64_t refusedPictureSizeCount() const override { return refusedPictureSizes_.load(); }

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

    // A dump of the raw stream, for debugging: appends `data` to kRawDataFileName in the app's
    // Documents folder, which the first write creates empty (replacing an earlier dump); while no file
    // could be opened a write is skipped. endWriteData closes the file, and the next write begins a new
    // dump. Any thread.
    static constexpr const char* kRawDataFileName = "ScreenCacheData.txt";
    void writeRawDataToLocal(const Bytes& data);
    void endWriteData();

    // Counters for tests and measurements.
    uint64_t decodedPictureCount() const { return decodedPictures_.load(); }
    uint64_t droppedUnitCount() const { return droppedUnits_.load(); }
    size_t maxQueuedUnits() const { return maxQueued_.load(); }
    // The most bytes of units that have waited at once.
    size_t maxQueuedBytes() const { return maxQueuedBytes_.load(); }
    size_t queuedUnitCount() const { return decodeQueue_.count(); }
    int threadState() const { return workingConditionLock_.condition(); }
    // Pictures of another format than 8-bit 4:2:0 brought to it for the renderer.
    uint64_t convertedPictureCount() const { return convertedPictures_.load(); }
    // Whether the thread decodes on frame threads (for tests and measurements; read on the thread's
    // own terms, so only meaningful once units have been decoded).
    bool usesFrameThreads() const { return frameThreads_.load(); }

    // Use create().
    explicit KVVideoDecoder(KVMirroringConfig config);

    // The number of the picture at which frame threads were taken (pictures count from 1); 0 while on
    // slice threads. For measurements.
    int64_t frameThreadsFromPicture() const { return frameThreadsFrom_.load(); }

private:
    // The units since the last key picture, with their pictures' numbers, and the parameter sets that
    // were in force at it: what a frame-threaded context is given to begin with between key pictures.
    struct SinceKeyPicture {
        Bytes sps, pps;
        std::vector<std::pair<Bytes, int64_t>> units;
        size_t bytes = 0;
        bool valid = false;  // false before the first key picture, and past kMaxReplayBytes
    };

    void decodingLoop();
    // An H.264 decoding context, on frame threads or slice threads; null when it cannot be opened.
    AVCodecContext* openCodecContext(bool frameThreads);
    // Under the condition's mutex.
    bool hasRoomFor(size_t bytes) const;
    // libavcodec's question for the pictures' format, asked with their size before it takes memory for
    // them: no format for pictures over the bound.
    static AVPixelFormat choosePictureFormat(AVCodecContext* context, const AVPixelFormat* formats);
    // `number`: the unit's picture number, carried through the decoder to the picture; 0 for none.
    void decodeUnit(const Bytes& unit, AVPacket* packet, AVFrame* picture, int64_t number = 0);
    // With frame threads and nothing queued, has the pictures they hold back come out.
    void pushOutHeldPictures(AVPacket* packet, AVFrame* picture);
    // A frame-threaded context, begun at the key picture that `since` starts with (the units since then
    // decoded again), or, without it, at the key picture about to be decoded (the pictures the old
    // context still holds back come out of it first).
    void switchToFrameThreads(const SinceKeyPicture* since);
    // Sends one packet and takes every picture it yields; no packet: takes every picture the context
    // still holds back (it then takes no more input).
    void decodePacket(AVPacket* packet, AVFrame* picture);
    void handlePicture(const AVFrame& picture);
    // The frame the renderer is given for a picture: in 8-bit 4:2:0 as it is, in any other format
    // converted once. Null when it cannot be converted.
    std::shared_ptr<const KVVideoFrame> frameOf(const AVFrame& picture);

    const KVMirroringConfig config_;

    std::atomic<bool> working_{false};
    std::atomic<uint64_t> decodedPictures_{0};
    std::atomic<uint64_t> droppedUnits_{0};
    std::atomic<size_t> maxQueued_{0};
    std::atomic<size_t> maxQueuedBytes_{0};
    std::atomic<uint64_t> refusedPictureSizes_{0};
    KVLogThrottle refusedSizeLog_;  // a display may send such a stream again and again
    std::atomic<uint64_t> convertedPictures_{0};
    KVLogThrottle conversionLog_;  // one line a picture otherwise

    // Start and stop run one at a time; they own the codec context between runs of the thread.
    std::mutex stageMutex_;
    std::thread decodingThread_;
    const platform::media::CodecLibrary* codecs_ = nullptr;  // from the first start on
    AVCodecContext* codecContext_ = nullptr;
    int frameWidth_ = 0;   // written by start before the thread exists, then only by the thread
    int frameHeight_ = 0;
    std::atomic<bool> frameThreads_{false};
    std::atomic<int64_t> frameThreadsFrom_{0};
    // The decoding thread's:
    Bytes lastSPS_, lastPPS_;
    SinceKeyPicture sinceKey_;
    int64_t pictureNumber_ = 0;  // of the last unit that began a picture
    int64_t keyNumber_ = 0;      // of the last key picture
    int keyPictures_ = 0;        // key pictures since the start
    int64_t keyInterval_ = 0;    // pictures between the last two key pictures; 0 until two were seen
    // The pictures handed on since the last key picture (while on slice threads), and those of them
    // that frame threads, decoding them again, are not to hand on a second time.
    std::unordered_set<int64_t> handedSinceKey_, leaveOut_;
    bool wantsFrameThreads_ = false;  // at the next key picture: the units since the last were not kept
    KVPictureFormatConverter formatConverter_;  // the stream's, freed when the thread ends

    // Guards the queue's hand-over and the cancellation flag; the thread waits on it.
    platform::foundation::Condition decodingCondition_;
    std::condition_variable roomAvailable_;  // with the condition's mutex: a unit has left the queue
    bool cancelled_ = false;
    OVQueue<Bytes> decodeQueue_;
    size_t queuedBytes_ = 0;  // of the units in the queue
    // Made anew at each start; told of arrivals under the condition's mutex, read by the thread.
    std::unique_ptr<KVDecodeRateWatch> rateWatch_ = std::make_unique<KVDecodeRateWatch>();
    platform::foundation::ConditionLock workingConditionLock_{kNeverStarted};

    // The last picture, a frame of its own; held around every change and every conversion.
    mutable std::mutex screenshotLock_;
    AVFrame* decodedFrame_ = nullptr;
    SwsContext* conversionContext_ = nullptr;  // used on the screenshot queue only

    mutable std::mutex stateMutex_;
    std::weak_ptr<KVVideoRendering> renderer_;
    Size videoSize_;
    PictureSizeHandler pictureSizeHandler_;

    std::mutex rawDataMutex_;
    std::FILE* rawDataFile_ = nullptr;  // the stream dump, while one is open

    // Last, so that it finishes its conversions before the rest goes.
    std::shared_ptr<platform::foundation::SerialQueue> screenshotQueue_;
};
