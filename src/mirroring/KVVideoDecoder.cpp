#include "mirroring/KVVideoDecoder.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "mirroring/KVVideoFrame.h"
#include "mirroring/KVVideoRendering.h"
#include "platform/foundation/AppHome.h"
#include "platform/foundation/KVLog.h"
#include "platform/media/CodecLibrary.h"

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

// Frame threads each hold one more picture back; past four the added delay buys little.
constexpr int kMaxFrameThreads = 4;
// The units kept since the last key picture, to begin frame threads with, are dropped past this (a
// stream with key pictures far apart): frame threads then wait for the next key picture.
constexpr size_t kMaxReplayBytes = 64u * 1024 * 1024;

enum NalType : int { kNalSlice = 1, kNalKeySlice = 5, kNalSPS = 7, kNalPPS = 8 };

// Where the NAL header of a unit that begins with its start code is; 0 when it has none.
size_t headerOffset(const KVVideoDecoding::Bytes& unit) {
    size_t at = 0;
    while (at < unit.size() && at < 3 && unit[at] == 0) ++at;
    if (at < 2 || at >= unit.size() || unit[at] != 1 || at + 1 >= unit.size()) return 0;
    return at + 1;
}

// The type of a unit that begins with its start code; 0 when it has none.
int nalType(const KVVideoDecoding::Bytes& unit) {
    const size_t header = headerOffset(unit);
    return header != 0 ? unit[header] & 0x1f : 0;
}

bool isSlice(int type) { return type == kNalSlice || type == kNalKeySlice; }

// A picture's first slice: its first macroblock, coded first in the slice header as ue(v), is 0 (a
// single 1 bit).
bool beginsPicture(const KVVideoDecoding::Bytes& unit) {
    const size_t header = headerOffset(unit);
    return header != 0 && isSlice(unit[header] & 0x1f) && header + 1 < unit.size() && (unit[header + 1] & 0x80) != 0;
}

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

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
    endWriteData();
    // Let pending screenshots finish before the conversion context goes.
    screenshotQueue_.reset();
    sws_freeContext(conversionContext_);
}

// Slice threads cost no delay (they share out the slices of one picture, so they help only streams with
// several slices a picture); frame threads decode pictures side by side and hold one picture back each.
// The decoder asks choosePictureFormat for the pictures' format once it knows their size and before it
// takes any memory for them; max_pixels lets through every picture within the bound, rows padded.
AVCodecContext* KVVideoDecoder::openCodecContext(bool frameThreads) {
    const AVCodec* codec = codecs_->findDecoder(AV_CODEC_ID_H264);
    AVCodecContext* context = codec != nullptr ? codecs_->allocContext(codec) : nullptr;
    if (context == nullptr) return nullptr;
    context->max_pixels = static_cast<int64_t>(
        std::min<uint64_t>(config_.maxPaddedPicturePixels(), std::numeric_limits<int64_t>::max()));
    context->opaque = this;
    context->get_format = &KVVideoDecoder::choosePictureFormat;
    if (frameThreads) {
        context->thread_type = FF_THREAD_FRAME;
        context->thread_count = std::min(usableCores(), kMaxFrameThreads);
    } else {
        context->thread_type = FF_THREAD_SLICE;
        context->thread_count = 0;  // one per core
    }
    if (codecs_->open(context, codec, nullptr) < 0) codecs_->freeContext(&context);
    return context;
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
        queuedBytes_ = 0;
        cancelled_ = false;
        rateWatch_ = std::make_unique<KVDecodeRateWatch>();
    }
    lastSPS_.clear();
    lastPPS_.clear();
    sinceKey_ = {};
    pictureNumber_ = 0;
    keyNumber_ = 0;
    keyPictures_ = 0;
    keyInterval_ = 0;
    handedSinceKey_.clear();
    leaveOut_.clear();
    wantsFrameThreads_ = false;
    frameThreadsFrom_ = 0;
    KVDecoderLog("decode queue did reset");

    // The codecs are loaded at the first start (not at the app's start).
    std::string unavailable;
    codecs_ = platform::media::codecLibrary(&unavailable);
    if (codecs_ == nullptr) KVLog("%s", unavailable.c_str());
    codecContext_ = codecs_ != nullptr ? openCodecContext(false) : nullptr;
    if (codecContext_ == nullptr) {
        KVDecoderLog("avcodec_open error, can't open video codec....");
        return false;
    }
    frameThreads_ = false;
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
        roomAvailable_.notify_all();
        if (workingConditionLock_.lockWhenCondition(kEnded, kThreadHandshakeTimeout)) {
            workingConditionLock_.unlockWithCondition(kEnded);
        }
        decodingThread_.join();
    }
    KVDecoderLog("pCodecCtx will close");
    if (codecContext_ != nullptr) codecs_->freeContext(&codecContext_);
}

bool KVVideoDecoder::hasRoomFor(size_t bytes) const {
    const size_t count = decodeQueue_.count();
    return count == 0 || (count < config_.maxQueuedUnits && queuedBytes_ + bytes <= config_.maxQueuedBytes);
}

void KVVideoDecoder::enqueueData(Bytes unit) {
    {
        std::lock_guard lock(decodingCondition_.mutex());
        if (!hasRoomFor(unit.size())) {
            rateWatch_->queueFull();
            size_t dropped = 0;
            while (!hasRoomFor(unit.size())) {
                if (auto oldest = decodeQueue_.dequeue()) queuedBytes_ -= oldest->size();
                ++dropped;
            }
            droppedUnits_ += dropped;
            KVLog("decode queue full (%zu units, %zu bytes at most), dropped the oldest %zu", config_.maxQueuedUnits,
                  config_.maxQueuedBytes, dropped);
        }
        if (!frameThreads_.load() && beginsPicture(unit)) rateWatch_->pictureArrived();
        queuedBytes_ += unit.size();
        decodeQueue_.enqueue(std::move(unit));
        const size_t count = decodeQueue_.count();
        if (count > maxQueued_.load()) maxQueued_.store(count);
        if (queuedBytes_ > maxQueuedBytes_.load()) maxQueuedBytes_.store(queuedBytes_);
    }
    decodingCondition_.signal();
}

bool KVVideoDecoder::waitForRoom(size_t bytes, Seconds timeout) {
    std::unique_lock lock(decodingCondition_.mutex());
    if (!hasRoomFor(bytes)) rateWatch_->queueFull();
    return roomAvailable_.wait_for(lock, timeout,
                                   [this, bytes] { return cancelled_ || !working_.load() || hasRoomFor(bytes); });
}

AVPixelFormat KVVideoDecoder::choosePictureFormat(AVCodecContext* context, const AVPixelFormat* formats) {
    auto* self = static_cast<KVVideoDecoder*>(context->opaque);
    // The size the decoder is about to set itself up for (tables, then pictures), as it read it. Asked
    // before it has read any size (whether the format changes), it asks again once it has.
    if (context->coded_width > 0 && context->coded_height > 0 &&
        !self->config_.admitsPicture(static_cast<uint64_t>(context->coded_width),
                                     static_cast<uint64_t>(context->coded_height))) {
        ++self->refusedPictureSizes_;
        self->refusedSizeLog_.log("decoder refused pictures of %d x %d: over %llu macroblocks or %llu a side",
                                  context->coded_width, context->coded_height,
                                  static_cast<unsigned long long>(self->config_.maxPictureMacroblocks),
                                  static_cast<unsigned long long>(self->config_.maxPictureSideMacroblocks));
        return AV_PIX_FMT_NONE;
    }
    return self->codecs_->defaultGetFormat(context, formats);
}

void KVVideoDecoder::decodingLoop() {
    platform::foundation::setCurrentThreadName("KVVideoDecoder");
    AVPacket* packet = codecs_->packetAlloc();
    AVFrame* picture = av_frame_alloc();
    {
        std::lock_guard lock(screenshotLock_);
        decodedFrame_ = av_frame_alloc();
    }
    KVDecoderLog("decoding thread begin");
    working_.store(true);
    workingConditionLock_.lock();
    workingConditionLock_.unlockWithCondition(kRunning);

    KVDecodeRateWatch& rate = *rateWatch_;  // replaced only by start, while no thread runs
    for (;;) {
        // Cancellation is tested under the lock before waiting, so a stop is never missed. The unit is
        // decoded without the lock: the listener reads on meanwhile, and waits only while the queue is
        // full (waitForRoom).
        std::optional<Bytes> unit;
        size_t waiting = 0;
        {
            std::unique_lock lock(decodingCondition_.mutex());
            decodingCondition_.wait(lock, [this] { return cancelled_ || decodeQueue_.count() > 0; });
            if (cancelled_) break;
            unit = decodeQueue_.dequeue();
            if (unit) queuedBytes_ -= unit->size();
            waiting = decodeQueue_.count();
        }
        roomAvailable_.notify_all();
        if (!unit) continue;

        const int type = nalType(*unit);
        const bool first = beginsPicture(*unit);
        if (first) ++pictureNumber_;
        if (type == kNalSPS) lastSPS_ = *unit;
        if (type == kNalPPS) lastPPS_ = *unit;
        if (type == kNalKeySlice && first) {
            keyInterval_ = keyNumber_ > 0 ? pictureNumber_ - keyNumber_ : 0;
            keyNumber_ = pictureNumber_;
            ++keyPictures_;
        }
        const bool chosen = config_.frameThreadsFromKeyPicture > 0;  // at a key picture, not by the pace
        if (!frameThreads_ && type == kNalKeySlice && first) {
            if (wantsFrameThreads_ || (chosen && keyPictures_ >= config_.frameThreadsFromKeyPicture)) {
                switchToFrameThreads(nullptr);
            } else {
                sinceKey_ = {.sps = lastSPS_, .pps = lastPPS_, .units = {}, .bytes = 0, .valid = true};
                handedSinceKey_.clear();
            }
        }
        if (waiting >= config_.queueWarningCount) {
            KVDecoderLog("#WARNING: NALU Queue Delayed, queued %lu!!!!", static_cast<unsigned long>(waiting));
        }
        const int64_t number = isSlice(type) ? pictureNumber_ : 0;
        // The watch is read only until frame threads are taken or wanted: past that it costs per unit
        // and tells nothing.
        const bool watching = !frameThreads_ && !wantsFrameThreads_ && !chosen;
        if (watching) rate.decodingBegins(first);
        decodeUnit(*unit, packet, picture, number);
        if (watching) rate.decodingEnds();
        if (frameThreads_) {
            if (isSlice(type)) pushOutHeldPictures(packet, picture);
            continue;
        }
        if (sinceKey_.valid) {
            sinceKey_.bytes += unit->size();
            sinceKey_.units.emplace_back(std::move(*unit), number);
            if (sinceKey_.bytes > kMaxReplayBytes) {
                sinceKey_ = {};
                handedSinceKey_.clear();
            }
        }
        if (watching && rate.cannotKeepUp()) {
            KVDecoderLog("decoder falls behind (pictures a second: %.1f decoded, %.1f sustained, %.1f arriving; "
                         "%lu waiting)",
                         rate.decodingRate(), rate.sustainedDecodingRate(), rate.streamRate(),
                         static_cast<unsigned long>(rate.picturesWaiting()));
            if (sinceKey_.valid && rate.decodingAgainCostsLess(static_cast<uint64_t>(pictureNumber_ - keyNumber_ + 1),
                                                               static_cast<uint64_t>(keyInterval_))) {
                leaveOut_ = std::move(handedSinceKey_);
                switchToFrameThreads(&sinceKey_);
            } else {
                wantsFrameThreads_ = true;
                KVDecoderLog("frame threads from the next key picture");
            }
            sinceKey_ = {};
            handedSinceKey_.clear();
        }
    }

    codecs_->packetFree(&packet);
    formatConverter_.reset();
    // The units kept since the last key picture (up to kMaxReplayBytes) go with the stream, not with the
    // decoder, which lives as long as the app.
    sinceKey_ = {};
    handedSinceKey_.clear();
    leaveOut_.clear();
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

void KVVideoDecoder::decodeUnit(const Bytes& unit, AVPacket* packet, AVFrame* picture, int64_t number) {
    // One copy, followed by FFmpeg's zero padding.
    if (packet == nullptr || picture == nullptr) return;
    if (codecs_->newPacket(packet, static_cast<int>(unit.size())) != 0) return;
    std::memcpy(packet->data, unit.data(), unit.size());
    // The decoder gives each picture the number of the packet that began it.
    packet->pts = number > 0 ? number : AV_NOPTS_VALUE;
    try {
        decodePacket(packet, picture);
    } catch (const std::exception& e) {
        KVDecoderLog("%s", e.what());
    }
    codecs_->packetUnref(packet);
}

void KVVideoDecoder::pushOutHeldPictures(AVPacket* packet, AVFrame* picture) {
    {
        std::lock_guard lock(decodingCondition_.mutex());
        if (decodeQueue_.count() > 0) return;  // the next units push them out
    }
    // Nothing else waits: the display may send nothing more until its screen changes, and frame threads
    // would hold the last pictures until then. Access unit delimiters take their places in the frame
    // threads and carry nothing to decode, so every picture comes out now, references untouched.
    static const Bytes kDelimiter{0, 0, 0, 1, 0x09, 0xf0};
    for (int i = 1; i < codecContext_->thread_count; ++i) decodeUnit(kDelimiter, packet, picture);
}

void KVVideoDecoder::switchToFrameThreads(const SinceKeyPicture* since) {
    AVCodecContext* context = openCodecContext(true);
    if (context == nullptr) return;  // keeps on as it is
    context->width = codecContext_->width;
    context->height = codecContext_->height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    AVPacket* packet = codecs_->packetAlloc();
    AVFrame* picture = av_frame_alloc();
    // Going on at the next key picture, the pictures before it that the old context still holds back
    // (reordered ones, with B pictures) would be lost with it. Decoding again from the last key picture
    // brings them out of the new context instead.
    if (since == nullptr) decodePacket(nullptr, picture);
    {
        std::lock_guard lock(screenshotLock_);
        codecs_->freeContext(&codecContext_);
        codecContext_ = context;
    }
    frameThreads_ = true;
    frameThreadsFrom_ = pictureNumber_;
    // The new context starts at the key picture, after the parameter sets it refers to.
    for (const Bytes* set : {since ? &since->sps : &lastSPS_, since ? &since->pps : &lastPPS_}) {
        if (!set->empty()) decodeUnit(*set, packet, picture);
    }
    if (since != nullptr) {
        KVDecoderLog("decoding on %d frame threads from the last key picture (%zu pictures again)",
                     context->thread_count, leaveOut_.size());
        for (const auto& [unit, number] : since->units) decodeUnit(unit, packet, picture, number);
    } else {
        KVDecoderLog("decoding on %d frame threads from this key picture", context->thread_count);
    }
    av_frame_free(&picture);
    codecs_->packetFree(&packet);
}

void KVVideoDecoder::decodePacket(AVPacket* packet, AVFrame* picture) {
    {
        std::lock_guard lock(screenshotLock_);
        // Decoding errors are not reported: a unit that yields no picture makes no frame.
        if (codecs_->sendPacket(codecContext_, packet) < 0) return;
    }
    for (;;) {
        {
            std::lock_guard lock(screenshotLock_);
            if (codecs_->receiveFrame(codecContext_, picture) < 0) return;  // EAGAIN: needs more input
            // Decoded again to begin frame threads with, and handed on before.
            if (picture->pts != AV_NOPTS_VALUE && leaveOut_.erase(picture->pts) > 0) {
                av_frame_unref(picture);
                continue;
            }
            if (sinceKey_.valid && picture->pts != AV_NOPTS_VALUE) handedSinceKey_.insert(picture->pts);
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
        if (auto frame = frameOf(picture)) target->render(std::move(frame));
    }
}

std::shared_ptr<const KVVideoFrame> KVVideoDecoder::frameOf(const AVFrame& picture) {
    // Packed at the picture's own size, which may differ from what the context was opened with.
    if (KVVideoFrame::packsFormat(picture.format)) {
        return std::make_shared<const KVVideoFrame>(KVVideoFrame::fromAVFrame(picture, picture.width, picture.height));
    }
    const platform::media::FramePtr converted = formatConverter_.convert(picture);
    if (!converted) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture.format));
        conversionLog_.log("decoder cannot convert pictures of format %s to 8-bit 4:2:0", name ? name : "unknown");
        return nullptr;
    }
    ++convertedPictures_;
    return std::make_shared<const KVVideoFrame>(
        KVVideoFrame::fromAVFrame(*converted, converted->width, converted->height));
}

void KVVideoDecoder::screenshotCurrentFrameWithCompletionBlock(ScreenshotCompletion completion) {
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
                // From the picture's own format, in its own range.
                const auto [format, fullRange] = KVPictureFormatConverter::sourceOf(source);
                self->conversionContext_ = sws_getCachedContext(self->conversionContext_, w, h, format, w, h,
                                                                AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr,
                                                                nullptr);
                if (self->conversionContext_ != nullptr) {
                    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
                    sws_setColorspaceDetails(self->conversionContext_, coefficients, fullRange, coefficients, 1, 0,
                                             1 << 16, 1 << 16);
                }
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

void KVVideoDecoder::writeRawDataToLocal(const Bytes& data) {
    std::lock_guard lock(rawDataMutex_);
    if (rawDataFile_ == nullptr) {
        const auto path = platform::foundation::documentsPath() / kRawDataFileName;
        rawDataFile_ = std::fopen(path.c_str(), "wbe");  // created empty, replacing an earlier dump
        if (rawDataFile_ == nullptr) {
            KVDecoderLog("Create file failed");
            return;
        }
    }
    if (data.empty()) return;
    // Straight to the file, so that the dump is whole up to the last unit even if the app ends abruptly.
    if (std::fwrite(data.data(), 1, data.size(), rawDataFile_) != data.size() ||
        std::fflush(rawDataFile_) != 0)
        KVDecoderLog("write to %s failed", kRawDataFileName);
}

void KVVideoDecoder::endWriteData() {
    std::lock_guard lock(rawDataMutex_);
    if (rawDataFile_ == nullptr) return;
    std::fclose(rawDataFile_);
    rawDataFile_ = nullptr;
}
