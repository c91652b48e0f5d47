/*
 * Plays a file or a camera into a frame handler on a thread of its own. start() launches the
 * thread running run(), which opens the input, picks the best video stream and decodes it. Each
 * frame is converted by FrameConverter to RGBA within the frame bound and handed on as a
 * CameraFrame. stop() sets stopping_ and joins; the decode loop, waitUntil's paced waits and
 * libav's interrupt callback all watch that flag. When run returns without a stop, the thread
 * marks the run ended and wakes waitUntilEnded.
 */
#include "platform/camera/MediaFrameSource.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

#include "platform/camera/CaptureDeviceLibrary.h"
#include "platform/camera/FrameScaling.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"
#include "platform/media/MediaPointers.h"

namespace platform::camera {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The zeroed buffer keeps the text terminated whatever av_strerror writes into it.
std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The full-range ("J") YUV formats under their plain names; the range is told to the converter instead.
AVPixelFormat withoutFullRangeAlias(AVPixelFormat format, bool& fullRange) {
    // `fullRange` is set only for the J formats; for any other format it keeps the caller's value,
    // which convert takes from the frame's colour range.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    default: return format;
    }
}

// Pictures with transparency are laid on white, as a printed code on paper would be.
void flattenOnWhite(graphics::Image& image) {
    uint8_t* p = image.data();
    const size_t count = static_cast<size_t>(image.width()) * static_cast<size_t>(image.height());
    for (size_t i = 0; i < count; ++i, p += 4) {
        const int alpha = p[3];
        // Lays each colour channel over white by its alpha, with rounding: alpha 255 keeps the
        // channel and alpha 0 gives 255. A channel of 0 at alpha 128 gives (0 + 255 × 127 + 127) /
        // 255 = 127.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * alpha + 255 * (255 - alpha) + 127) / 255);
        p[3] = 255;
    }
}

// Converts decoded frames to upright RGBA at the frame bound.
class FrameConverter {
public:
    explicit FrameConverter(const FrameLimits& limits) : limits_(limits) {}

    graphics::ImagePtr convert(const AVFrame& frame) {
        if (frame.width <= 0 || frame.height <= 0) return nullptr;
        bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
        const AVPixelFormat format = withoutFullRangeAlias(static_cast<AVPixelFormat>(frame.format), fullRange);
        const graphics::Size size = fittedSize(frame.width, frame.height, limits_.maxFrameWidth, limits_.maxFrameHeight);
        const int width = static_cast<int>(size.width);
        const int height = static_cast<int>(size.height);
        // sws_getCachedContext takes over the old context and either returns it unchanged or
        // replaces it, so the pointer is released into the call and reset to the result. A video
        // whose frames keep one size therefore reuses one scaler.
        scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height, format, width, height,
                                           AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr));
        if (!scaler_) return nullptr;
        int* inverse = nullptr;
        int* table = nullptr;
        int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
        // The source range follows the frame (1 full, 0 limited) and the RGBA target is full
        // range; brightness, contrast, saturation and the tables stay as the scaler has them. If
        // the details cannot be read, the scaler's defaults are left alone.
        if (sws_getColorspaceDetails(scaler_.get(), &inverse, &sourceRange, &table, &targetRange, &brightness, &contrast,
                                     &saturation) >= 0) {
            sws_setColorspaceDetails(scaler_.get(), inverse, fullRange ? 1 : 0, table, 1, brightness, contrast,
                                     saturation);
        }
        graphics::Image image(width, height);
        uint8_t* target[4] = {image.data(), nullptr, nullptr, nullptr};
        const int targetStride[4] = {static_cast<int>(image.stride()), 0, 0, 0};
        if (sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, target, targetStride) != height)
            return nullptr;
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        // The alpha check uses the plain format, since the J aliases were mapped away above.
        if (descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA)) flattenOnWhite(image);
        return graphics::makeImage(std::move(image));
    }

private:
    const FrameLimits limits_;
    media::ScalerPtr scaler_;
};

// Back to the first picture: by timestamp, or for raw streams without an index by going back to the
// first byte.
bool rewind(const media::FormatLibrary& av, AVFormatContext* format, int streamIndex) {
    const AVStream* stream = format->streams[streamIndex];
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // A missing start time counts as 0; a backward seek lands at or before the start so decoding
    // can begin there.
    if (av.seekFrame(format, streamIndex, start, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    // Without an I/O context, or when the byte seek fails too, the video cannot be replayed.
    if (!format->pb || av.ioSeek(format->pb, 0, SEEK_SET) < 0) return false;
    av.flush(format);
    return true;
}

}  // namespace

MediaFrameSource::MediaFrameSource(Kind kind, std::string location, Options options)
    : kind_(kind), location_(std::move(location)), options_(options) {}

MediaFrameSource::~MediaFrameSource() { stop(); }

bool MediaFrameSource::start(FrameHandler handler) {
    std::lock_guard lock(mutex_);
    // A null handler, or a run still marked running, is refused.
    if (running_ || !handler) return false;
    // A run that ended on its own left its thread to be joined.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    ended_ = false;
    lastError_.clear();
    stopping_ = false;
    // The thread owns the handler. After run returns, ended_ is set only when the return was not
    // caused by stop(), and waiters on changed_ are woken either way.
    thread_ = std::thread([this, handler = std::move(handler)] {
        foundation::setCurrentThreadName("camera.source");
        run(handler);
        std::lock_guard lock(mutex_);
        if (!stopping_) ended_ = true;
        changed_.notify_all();
    });
    return true;
}

void MediaFrameSource::stop() {
    {
        std::lock_guard lock(mutex_);
        // Setting stopping_ is what the decode loop, waitUntil and the interrupt callback react
        // to; the notify wakes a paced wait at once.
        stopping_ = true;
        running_ = false;
    }
    changed_.notify_all();
    if (!thread_.joinable()) return;
    // A stop from the source's own thread, such as a handler calling stop(), cannot join itself,
    // so the thread is detached and left to finish run alone.
    if (thread_.get_id() == std::this_thread::get_id()) {
        KVLog("camera source %s: stopped from its own thread", location_.c_str());
        thread_.detach();
        return;
    }
    thread_.join();
}

bool MediaFrameSource::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::string MediaFrameSource::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool MediaFrameSource::hasEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool MediaFrameSource::waitUntilEnded(double seconds) const {
    std::unique_lock lock(mutex_);
    // True as soon as ended_ is set, false when the timeout passes first. stop() never sets
    // ended_, so a stop does not cut the wait short.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return ended_; });
}

void MediaFrameSource::fail(const std::string& reason) {
    // run returns right after each call, so every fail ends the run; the reason is kept for
    // lastError().
    KVLog("camera source %s: %s", location_.c_str(), reason.c_str());
    std::lock_guard lock(mutex_);
    lastError_ = reason;
}

bool MediaFrameSource::waitUntil(SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // wait_until returns the predicate, which is true when a stop came. Negated, the result is
    // true only when the deadline passed with no stop; a deadline already past returns at once.
    return !changed_.wait_until(lock, deadline, [this] { return stopping_.load(); });
}

int MediaFrameSource::interruptCallback(void* opaque) {
    // libav calls this during blocking opens and reads, and a nonzero return aborts them, so
    // stop() can break a read that is waiting on a file or a camera.
    return static_cast<MediaFrameSource*>(opaque)->stopping_.load() ? 1 : 0;
}

void MediaFrameSource::run(FrameHandler handler) {
    std::string unavailable;
    const media::FormatLibrary* library = media::formatLibrary(&unavailable);
    if (!library) return fail("cannot read media: " + unavailable);
    const media::CodecLibrary* codecLibrary = media::codecLibrary(&unavailable);
    if (!codecLibrary) return fail("cannot decode: " + unavailable);
    const media::FormatLibrary& av = *library;
    const media::CodecLibrary& codecs = *codecLibrary;
    AVFormatContext* opened = av.allocContext();
    if (!opened) return fail("out of memory");
    // The callback is installed before opening, so the open itself can be interrupted.
    opened->interrupt_callback.callback = &MediaFrameSource::interruptCallback;
    opened->interrupt_callback.opaque = this;

    const AVInputFormat* inputFormat = nullptr;
    std::string url = location_;
    AVDictionary* openOptions = nullptr;
    if (kind_ == Kind::VideoDevice) {
        if (const std::string problem = loadCaptureDeviceLibrary(options_.deviceLibrary); !problem.empty()) {
            av.freeContext(opened);
            return fail("no camera: " + problem);
        }
        inputFormat = av.findInputFormat("video4linux2");
        if (!inputFormat) {
            av.freeContext(opened);
            return fail("this libavdevice has no V4L2 input");
        }
    } else {
        // A local file, whatever its name looks like: no other protocol, no numbered picture sequence.
        url = "file:" + location_;
        av_dict_set(&openOptions, "protocol_whitelist", "file", 0);
        av_dict_set(&openOptions, "pattern_type", "none", 0);
    }
    const int openResult = av.openInput(&opened, url.c_str(), inputFormat, &openOptions);
    // The dictionary is freed after the open, along with any options the open did not use.
    av_dict_free(&openOptions);
    if (openResult < 0) return fail("cannot open: " + errorText(openResult));  // the context is freed then
    media::FormatContextPtr format(opened, media::FormatCloser{library});

    const int probeResult = media::findStreamInfoWithin(av, format.get(), options_.limits.maxDecodedPixels);
    if (probeResult < 0) return fail("cannot read: " + errorText(probeResult));

    const AVCodec* codec = nullptr;
    const int streamIndex = av.findBestStream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec) return fail("no picture in it");
    AVStream* stream = format->streams[streamIndex];
    const AVCodecParameters* parameters = stream->codecpar;
    // Negative sizes count as 0, and the product is taken in 64 bits so it cannot overflow: 8000 ×
    // 6000 = 48,000,000 pixels is compared with the bound exactly.
    if (static_cast<uint64_t>(std::max(parameters->width, 0)) * static_cast<uint64_t>(std::max(parameters->height, 0)) >
        options_.limits.maxDecodedPixels) {
        return fail("picture too large (" + std::to_string(parameters->width) + "x" +
                    std::to_string(parameters->height) + ")");
    }
    media::CodecContextPtr decoder(codecs.allocContext(codec), media::CodecFreer{codecLibrary});
    if (!decoder || codecs.parametersToContext(decoder.get(), parameters) < 0) return fail("no decoder");
    // The same bound is set on the decoder, so the frames it produces are held to it as well as
    // the size the parameters report.
    decoder->max_pixels = static_cast<int64_t>(options_.limits.maxDecodedPixels);
    if (const int result = codecs.open(decoder.get(), codec, nullptr); result < 0)
        return fail("cannot decode: " + errorText(result));

    media::PacketPtr packet(codecs.packetAlloc(), media::PacketFreer{codecLibrary});
    media::FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return fail("out of memory");
    FrameConverter converter(options_.limits);

    const auto startedAt = SteadyClock::now();
    uint64_t index = 0;
    // Each frame is a new CameraFrame stamped with seconds since the run began and an index from 0
    // that keeps rising across replays and still repeats.
    auto emit = [&](const graphics::ImagePtr& image) {
        auto delivered = std::make_shared<CameraFrame>();
        delivered->image = image;
        delivered->timestamp = std::chrono::duration<double>(SteadyClock::now() - startedAt).count();
        delivered->index = index++;
        handler(delivered);
    };

    // A file plays at the pace of its timestamps, from the start of each pass through it.
    const double timeBase = av_q2d(stream->time_base);
    auto passStart = SteadyClock::now();
    // NaN marks that no timestamp has been seen yet in this pass; firstPts and passStart together
    // anchor pacing.
    double firstPts = NAN;
    int framesThisPass = 0;
    int passes = 0;
    bool draining = false;
    std::string decodeError;
    graphics::ImagePtr lastImage;

    while (!stopping_) {
        if (!draining) {
            const int read = av.readFrame(format.get(), packet.get());
            if (read >= 0) {
                int sent = 0;
                // Packets from other streams are dropped unsent. A send error other than EAGAIN is
                // only remembered, and it is reported only if the pass ends without a single
                // picture.
                if (packet->stream_index == streamIndex)
                    sent = codecs.sendPacket(decoder.get(), packet.get());
                codecs.packetUnref(packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN)) decodeError = errorText(sent);
            } else if (stopping_) {
                break;
            } else if (kind_ == Kind::VideoDevice && read != AVERROR_EOF) {
                return fail("camera read failed: " + errorText(read));
            } else {
                codecs.sendPacket(decoder.get(), nullptr);  // the end: take what the decoder still holds
                draining = true;
            }
        }

        bool passEnded = false;
        for (;;) {
            const int received = codecs.receiveFrame(decoder.get(), frame.get());
            // EAGAIN means the decoder needs more packets; EOF means it has given out everything
            // after the null packet, which ends the pass.
            if (received == AVERROR(EAGAIN)) break;
            if (received == AVERROR_EOF) {
                passEnded = true;
                break;
            }
            if (received < 0) return fail("cannot decode: " + errorText(received));
            // The picture is converted and its pts is read before unref, which clears both.
            graphics::ImagePtr image = converter.convert(*frame);
            const int64_t pts = frame->best_effort_timestamp;
            av_frame_unref(frame.get());
            if (!image) return fail("cannot convert a picture");
            // Camera frames, and file frames without a timestamp, are handed on at once.
            if (kind_ == Kind::File && pts != AV_NOPTS_VALUE) {
                const double seconds = static_cast<double>(pts) * timeBase;
                if (std::isnan(firstPts)) firstPts = seconds;
                // A frame is due at the pass start plus its time after the pass's first frame.
                // With a time base of 1/30000, a pts 3003 above the first is due 0.1001 s in;
                // earlier timestamps clamp to 0. A stop during the wait ends the run quietly.
                const auto due = passStart + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(std::max(0.0, seconds - firstPts)));
                if (!waitUntil(due)) return;
            }
            ++framesThisPass;
            lastImage = image;
            emit(image);
        }
        if (!passEnded) continue;

        // A pass with no picture ends the run, giving the remembered send error when there is one.
        if (framesThisPass == 0)
            return fail(decodeError.empty() ? std::string("no picture decoded") : "cannot decode: " + decodeError);
        if (kind_ == Kind::VideoDevice) return fail("the camera stopped delivering pictures");
        // Only a first pass of exactly one frame counts as a picture; a later one-frame pass is
        // replayed as a video.
        if (framesThisPass == 1 && passes == 0) {
            // A picture: shown again and again until stopped.
            const auto interval = std::chrono::duration_cast<SteadyClock::duration>(
                std::chrono::duration<double>(std::max(options_.stillInterval, 0.01)));
            // The interval is at least 10 ms. `due += interval` keeps the schedule fixed, so time
            // spent in the handler does not push later repeats back.
            auto due = SteadyClock::now() + interval;
            while (waitUntil(due)) {
                emit(lastImage);
                due += interval;
            }
            return;
        }
        // A video: from the start again.
        if (!rewind(av, format.get(), streamIndex)) return fail("cannot play it again from the start");
        // The decoder is flushed so nothing from the drained pass remains, and draining is cleared
        // so that packets are read again.
        codecs.flushBuffers(decoder.get());
        draining = false;
        framesThisPass = 0;
        ++passes;
        // Pacing restarts from now, so the first frame of the new pass is due at once.
        passStart = SteadyClock::now();
        firstPts = NAN;
    }
}

}  // namespace platform::camera
