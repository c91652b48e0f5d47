#include "mirroring/KVVideoDecoder.h"

#include <cstdio>
#include <cstring>
#include <exception>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "mirroring/KVVideoFrame.h"
#include "mirroring/KVVideoRendering.h"
#include "platform/foundation/KVLog.h"

using platform::foundation::Seconds;

// The decoder's diagnostics: a location line and a separator on standard error around the log line.
#define KVDecoderLog(...)                                                                      \
    do {                                                                                       \
        std::fprintf(stderr, "<%s : %d> %s\n", __FILE_NAME__, __LINE__, __func__);             \
        KVLog(__VA_ARGS__);                                                                    \
        std::fprintf(stderr, "-------\n");                                                     \
    } while (0)

namespace {
// Long enough for a thread to begin or end; the handshakes never wait for anything slower.
constexpr Seconds kThreadHandshakeTimeout{30.0};

// A picture with pixels: what a screenshot may read.
bool holdsPicture(const AVFrame* frame) {
    return frame != nullptr && frame->data[0] != nullptr && frame->width > 0 && frame->height > 0;
}
}  // namespace

KVVideoDecoder& KVVideoDecoder::sharedInstance() {
    static auto* instance = new std::shared_ptr<KVVideoDecoder>(create());  // lives as long as the process
    return **instance;
}

std::shared_ptr<KVVideoDecoder> KVVideoDecoder::create(KVMirroringConfig config) {
    return std::make_shared<KVVideoDecoder>(std::move(config));
}

KVVideoDecoder::KVVideoDecoder(KVMirroringConfig config)
    : config_(std::move(config)), screenshotQueue_(platform::foundation::SerialQueue::create("screenshot")) {
    // FFmpeg 5 registers its codecs by itself.
}

KVVideoDecoder::~KVVideoDecoder() {
    stop();
    // Let pending screenshots finish before the conversion context goes.
    screenshotQueue_.reset();
    sws_freeContext(conversionContext_);
}

bool KVVideoDecoder::start() {
    std::lock_guard stage(stageMutex_);
    if (workingConditionLock_.condition() == kRunning) {
        KVDecoderLog("decode thread already running");
        KVDecoderLog("decoder start command return");
        return true;
    }
    if (decodingThread_.joinable()) decodingThread_.join();  // ended: reap it

    {
        std::lock_guard lock(decodingCondition_.mutex());
        decodeQueue_.clear();
        cancelled_ = false;
    }
    KVDecoderLog("decode queue did reset");

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    codecContext_ = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (codecContext_ == nullptr || avcodec_open2(codecContext_, codec, nullptr) < 0) {
        KVDecoderLog("avcodec_open error, can't open video codec....");
        avcodec_free_context(&codecContext_);
        return false;
    }
    // The default thread count: frame threading would hold pictures back and add latency.
    const Size size = videoSize();
    codecContext_->width = static_cast<int>(size.width);
    codecContext_->height = static_cast<int>(size.height);
    codecContext_->pix_fmt = AV_PIX_FMT_YUV420P;
    frameWidth_ = codecContext_->width;
    frameHeight_ = codecContext_->height;

    decodingThread_ = std::thread([this] { decodingLoop(); });
    if (workingConditionLock_.lockWhenCondition(kRunning, kThreadHandshakeTimeout)) {
        workingConditionLock_.unlockWithCondition(kRunning);
    } else {
        KVDecoderLog("decoding thread did not begin in time");
    }
    KVDecoderLog("decoder start command return");
    return true;
}

void KVVideoDecoder::stop() {
    std::lock_guard stage(stageMutex_);
    if (decodingThread_.joinable()) {
        {
            std::lock_guard lock(decodingCondition_.mutex());
            cancelled_ = true;
        }
        decodingCondition_.broadcast();
        if (workingConditionLock_.lockWhenCondition(kEnded, kThreadHandshakeTimeout)) {
            workingConditionLock_.unlockWithCondition(kEnded);
        }
        decodingThread_.join();
    }
    KVDecoderLog("pCodecCtx will close");
    avcodec_free_context(&codecContext_);
}

void KVVideoDecoder::enqueueData(Bytes unit) {
    {
        std::lock_guard lock(decodingCondition_.mutex());
        if (decodeQueue_.count() >= config_.maxQueuedUnits) {
            decodeQueue_.dequeue();
            ++droppedUnits_;
            KVLog("decode queue full (%zu units), dropped the oldest", config_.maxQueuedUnits);
        }
        decodeQueue_.enqueue(std::move(unit));
        const size_t count = decodeQueue_.count();
        if (count > maxQueued_.load()) maxQueued_.store(count);
    }
    decodingCondition_.signal();
}

void KVVideoDecoder::decodingLoop() {
    platform::foundation::setCurrentThreadName("KVVideoDecoder");
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    {
        std::lock_guard lock(screenshotLock_);
        decodedFrame_ = av_frame_alloc();
    }
    KVDecoderLog("decoding thread begin");
    working_.store(true);
    workingConditionLock_.lock();
    workingConditionLock_.unlockWithCondition(kRunning);

    for (;;) {
        // The lock is held for the whole pass, decoding included: the listener hands over its next unit
        // no faster than units are decoded. Cancellation is tested under the lock before waiting, so a
        // stop is never missed.
        std::unique_lock lock(decodingCondition_.mutex());
        decodingCondition_.wait(lock, [this] { return cancelled_ || decodeQueue_.count() > 0; });
        if (cancelled_) break;
        std::optional<Bytes> unit = decodeQueue_.dequeue();
        if (!unit) continue;

        // One copy, followed by FFmpeg's zero padding.
        if (packet != nullptr && picture != nullptr &&
            av_new_packet(packet, static_cast<int>(unit->size())) == 0) {
            std::memcpy(packet->data, unit->data(), unit->size());
            const size_t waiting = decodeQueue_.count();
            if (waiting >= config_.queueWarningCount) {
                KVDecoderLog("#WARNING: NALU Queue Delayed, queued %lu!!!!", static_cast<unsigned long>(waiting));
            }
            try {
                decodePacket(packet, picture);
            } catch (const std::exception& e) {
                KVDecoderLog("%s", e.what());
            }
            av_packet_unref(packet);
        }
    }

    av_packet_free(&packet);
    {
        std::lock_guard lock(screenshotLock_);
        av_frame_free(&decodedFrame_);
    }
    av_frame_free(&picture);
    working_.store(false);
    KVDecoderLog("decoding thread ends");
    workingConditionLock_.lock();
    workingConditionLock_.unlockWithCondition(kEnded);
}

void KVVideoDecoder::decodePacket(AVPacket* packet, AVFrame* picture) {
    {
        std::lock_guard lock(screenshotLock_);
        // Decoding errors are not reported: a unit that yields no picture makes no frame.
        if (avcodec_send_packet(codecContext_, packet) < 0) return;
    }
    for (;;) {
        {
            std::lock_guard lock(screenshotLock_);
            if (avcodec_receive_frame(codecContext_, picture) < 0) return;  // EAGAIN: needs more input
            av_frame_unref(decodedFrame_);
            if (av_frame_ref(decodedFrame_, picture) < 0) av_frame_unref(decodedFrame_);
        }
        handlePicture(*picture);
        av_frame_unref(picture);
    }
}

void KVVideoDecoder::handlePicture(const AVFrame& picture) {
    ++decodedPictures_;
    if (picture.width != frameWidth_ || picture.height != frameHeight_) {
        frameWidth_ = picture.width;
        frameHeight_ = picture.height;
        PictureSizeHandler handler;
        {
            std::lock_guard lock(stateMutex_);
            handler = pictureSizeHandler_;
        }
        const Size size{static_cast<double>(frameWidth_), static_cast<double>(frameHeight_)};
        if (handler) {
            handler(size);
        } else {
            setVideoSize(size);
        }
    }
    std::shared_ptr<KVVideoRendering> target = renderer();
    if (target && target->isWorking()) {
        // Packed at the picture's own size, which may differ from what the context was opened with.
        target->render(std::make_shared<const KVVideoFrame>(
            KVVideoFrame::fromAVFrame(picture, picture.width, picture.height)));
    }
}

void KVVideoDecoder::screenshotCurrentFrame(ScreenshotCompletion completion) {
    bool hasPicture = false;
    {
        std::lock_guard lock(screenshotLock_);
        hasPicture = holdsPicture(decodedFrame_);
    }
    // Completions run without the lock, so that one may ask for the next screenshot.
    if (!hasPicture) {
        if (completion) completion(std::nullopt, std::nullopt);
        return;
    }
    std::weak_ptr<KVVideoDecoder> weak = weak_from_this();
    screenshotQueue_->async([weak, completion = std::move(completion)] {
        std::optional<platform::graphics::Image> image;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->screenshotLock_);
            // The thread may have ended in between: then there is nothing to read.
            if (holdsPicture(self->decodedFrame_)) {
                const AVFrame& source = *self->decodedFrame_;
                const int w = source.width;
                const int h = source.height;
                self->conversionContext_ = sws_getCachedContext(
                    self->conversionContext_, w, h, static_cast<AVPixelFormat>(source.format), w, h,
                    AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
                AVFrame* rgb = av_frame_alloc();
                const int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, w, h, 1);
                auto* buffer = size > 0 && rgb != nullptr && self->conversionContext_ != nullptr
                                   ? static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size)))
                                   : nullptr;
                if (buffer != nullptr &&
                    av_image_fill_arrays(rgb->data, rgb->linesize, buffer, AV_PIX_FMT_RGB24, w, h, 1) >= 0) {
                    sws_scale(self->conversionContext_, source.data, source.linesize, 0, h, rgb->data,
                              rgb->linesize);
                    image = imageFromAVPicture(*rgb, w, h);
                }
                av_free(buffer);
                av_frame_free(&rgb);
            }
        }
        if (completion) completion(std::move(image), std::nullopt);
    });
}

std::optional<platform::graphics::Image> KVVideoDecoder::imageFromAVPicture(const AVFrame& picture, int width,
                                                                            int height) {
    if (picture.data[0] == nullptr || width <= 0 || height <= 0 || picture.linesize[0] < width * 3) {
        return std::nullopt;
    }
    return platform::graphics::Image::fromRGB(picture.data[0], width, height,
                                              static_cast<size_t>(picture.linesize[0]));
}

std::shared_ptr<KVVideoRendering> KVVideoDecoder::renderer() const {
    std::lock_guard lock(stateMutex_);
    return renderer_.lock();
}

void KVVideoDecoder::setRenderer(std::weak_ptr<KVVideoRendering> renderer) {
    std::lock_guard lock(stateMutex_);
    renderer_ = std::move(renderer);
}

KVVideoDecoding::Size KVVideoDecoder::videoSize() const {
    std::lock_guard lock(stateMutex_);
    return videoSize_;
}

void KVVideoDecoder::setVideoSize(Size size) {
    std::lock_guard lock(stateMutex_);
    videoSize_ = size;
}

void KVVideoDecoder::setPictureSizeHandler(PictureSizeHandler handler) {
    std::lock_guard lock(stateMutex_);
    pictureSizeHandler_ = std::move(handler);
}
