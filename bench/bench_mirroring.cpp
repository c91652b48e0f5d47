// Mirroring pipeline measurements:
//  - decode rate of the decoder thread (queue, decode, frame packing) against a plain libavcodec
//    send/receive loop over the same units of a 1080p clip;
//  - splitter throughput against a memchr scan of the same bytes, both in 1,024-byte reads;
//  - the listener's reading of parameter sets (one set, the same set again and again, a flood of
//    different sets) against the decoder's own cost for the same sets;
//  - realistic 720p60, 1080p30 and 2160p30 clips (MirroringBenchClips.h): decode rate against
//    libavcodec on one thread and on all, the cost of one draw, and the latency from the fake display
//    writing a picture's last byte to that picture being drawn, with and without a concurrent CPU load;
//  - what making the renderer's frame of a picture in another format (4:4:4, 10 bits) costs beside
//    decoding it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "mirroring/MirroringTestSupport.h"
#include "mirroring/KVDeclaredPictureSize.h"
#include "mirroring/KVMirroringManager.h"
#include "mirroring/KVMirroringService.h"
#include "mirroring/KVMirroringView.h"
#include "mirroring/KVNALUSplitter.h"
#include "mirroring/KVPictureFormatConverter.h"
#include "mirroring/KVVideoDecoder.h"
#include "mirroring/KVVideoRenderer.h"
#include "platform/gl/GLSurface.h"
#include "platform/media/MediaPointers.h"
#include "support/FakeDisplayMirroring.h"
#include "support/StreamGenerator.h"
#include "support/StreamHeaders.h"
#include "support/StreamSource.h"

#include "MirroringBenchClips.h"

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

namespace {

// A 1080p clip with motion, made once.
const kvtest::StreamGenerator::Clip& clip1080() {
    static const kvtest::StreamGenerator::Clip clip = [] {
        auto c = kvtest::StreamGenerator({.width = 1920, .height = 1080, .frames = 120, .fps = 30, .qp = 20,
                                          .boxSize = 256, .step = 12, .keyInterval = 60})
                     .generate();
        // After the generator, which sets its own level: the decoders' complaints about units without
        // a picture would be written inside the timed loops.
        av_log_set_level(AV_LOG_QUIET);
        return c.value_or(kvtest::StreamGenerator::Clip{});
    }();
    return clip;
}

const std::vector<Bytes>& clipUnits() {
    static const std::vector<Bytes> units = kvtest::splitAnnexB(clip1080().bytes);
    return units;
}

// The renderer's place: counts frames and wakes the waiter.
class CountingRenderer : public KVVideoRendering {
public:
    bool start() override { return true; }
    void stop() override {}
    bool isWorking() const override { return true; }
    double scale() const override { return 1; }
    void setScale(double) override {}
    Point offset() const override { return {}; }
    void setOffset(Point) override {}
    std::shared_ptr<KVVideoRendering> renderingView() const override { return nullptr; }
    void setRenderingView(std::weak_ptr<KVVideoRendering>) override {}
    void render(std::shared_ptr<const KVVideoFrame>) override {
        {
            std::lock_guard lock(mutex);
            ++frames;
        }
        changed.notify_all();
    }
    void waitFor(size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(120), [&] { return frames >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    size_t frames = 0;
};

void BM_DecodePlainLibavcodec(benchmark::State& state) {
    const auto& units = clipUnits();
    const size_t pictures = clip1080().frameEnds.size();
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        size_t decoded = 0;
        for (const auto& unit : units) {
            av_new_packet(packet, static_cast<int>(unit.size()));
            std::memcpy(packet->data, unit.data(), unit.size());
            if (avcodec_send_packet(context, packet) == 0) {
                while (avcodec_receive_frame(context, frame) == 0) {
                    ++decoded;
                    av_frame_unref(frame);
                }
            }
            av_packet_unref(packet);
        }
        benchmark::DoNotOptimize(decoded);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures * state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_DecodeDecoderThread(benchmark::State& state) {
    const auto& units = clipUnits();
    const size_t pictures = clip1080().frameEnds.size();
    size_t maxQueued = 0;
    for (auto _ : state) {
        auto decoder = KVVideoDecoder::create();
        auto renderer = std::make_shared<CountingRenderer>();
        decoder->setRenderer(renderer);
        decoder->setVideoSize({1920, 1080});
        decoder->start();
        for (const auto& unit : units) decoder->enqueueData(unit);
        renderer->waitFor(pictures);
        decoder->stop();
        maxQueued = std::max(maxQueued, decoder->maxQueuedUnits());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures * state.iterations()),
                                               benchmark::Counter::kIsRate);
    state.counters["max_queued_units"] = static_cast<double>(maxQueued);
}

// The clip repeated to a few tens of megabytes, read 1,024 bytes at a time.
const Bytes& longStream() {
    static const Bytes stream = [] {
        Bytes s;
        while (s.size() < 32u * 1024 * 1024) s.insert(s.end(), clip1080().bytes.begin(), clip1080().bytes.end());
        return s;
    }();
    return stream;
}

void BM_SplitterKVNALU(benchmark::State& state) {
    const Bytes& stream = longStream();
    size_t units = 0;
    for (auto _ : state) {
        KVNALUSplitter splitter;
        for (size_t at = 0; at < stream.size(); at += 1024) {
            splitter.append(stream.data() + at, std::min<size_t>(1024, stream.size() - at),
                            [&](Bytes&& unit) { units += unit.size() > 0; });
        }
        benchmark::DoNotOptimize(units);
    }
    state.SetBytesProcessed(static_cast<int64_t>(stream.size() * state.iterations()));
}

// The reference: a memchr scan for zero bytes over the same reads, nothing kept.
void BM_SplitterMemchrScan(benchmark::State& state) {
    const Bytes& stream = longStream();
    size_t zeros = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 1024) {
            const uint8_t* p = stream.data() + at;
            const uint8_t* end = p + std::min<size_t>(1024, stream.size() - at);
            while ((p = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)))) != nullptr) {
                ++zeros;
                ++p;
            }
        }
        benchmark::DoNotOptimize(zeros);
    }
    state.SetBytesProcessed(static_cast<int64_t>(stream.size() * state.iterations()));
}

// --- Parameter sets, as the listener judges them before anything is decoded.

// The encoder's parameter set of the 1080p clip, with its start code.
const Bytes& encodersSet() {
    static const Bytes set = [] {
        for (const Bytes& unit : clipUnits()) {
            if (KVDeclaredPictureSize::read(unit.data(), unit.size())) return unit;
        }
        return Bytes{};
    }();
    return set;
}

// 256 sets, each different from the one before it (pictures 320 to 4400 pixels wide).
const std::vector<Bytes>& differentSets() {
    static const std::vector<Bytes> sets = [] {
        std::vector<Bytes> made;
        for (uint64_t i = 0; i < 256; ++i) {
            made.push_back(kvtest::sequenceParameterSet(
                {.widthInMacroblocks = 20 + i, .heightInMapUnits = 68, .profile = 100, .level = 51}));
        }
        return made;
    }();
    return sets;
}

// Takes every unit and drops it, so that only the listener's own work is measured.
class DiscardingDecoder : public KVVideoDecoding {
public:
    bool start() override { return true; }
    void stop() override {}
    bool isWorking() const override { return true; }
    void screenshotCurrentFrameWithCompletionBlock(ScreenshotCompletion) override {}
    std::shared_ptr<KVVideoRendering> renderer() const override { return nullptr; }
    void setRenderer(std::weak_ptr<KVVideoRendering>) override {}
    Size videoSize() const override { return {}; }
    void setVideoSize(Size) override {}
};

// The listener's cost for a set. 0: one set read alone, as the first set of a stream is; 1: the same set
// again and again, as an encoder repeats it before every key picture; 2: a flood of sets each different
// from the last. For 1 and 2 the sets go through the listener's splitter one after another, each ended
// by the next, to a decoder that drops them.
void BM_ListenerReadsParameterSets(benchmark::State& state) {
    const Bytes& set = encodersSet();
    if (set.empty()) return state.SkipWithError("the clip holds no parameter set");
    if (state.range(0) == 0) {
        for (auto _ : state) benchmark::DoNotOptimize(KVDeclaredPictureSize::read(set.data(), set.size()));
        return;
    }
    auto service = KVMirroringService::create(0, KVMirroringConfig(),
                                              {.now = {}, .center = nullptr, .runLoop = nullptr,
                                               .decoder = std::make_shared<DiscardingDecoder>(), .displayAddress = {}});
    const auto& sets = differentSets();
    size_t i = 0;
    for (auto _ : state) {
        const Bytes& next = state.range(0) == 1 ? set : sets[i++ % sets.size()];
        service->didReceiveMirroringData(next.data(), next.size());
    }
    if (service->isStreamRefused()) state.SkipWithError("the listener refused the sets");
}

// The reference: the decoder's own cost for the same sets, each given to a plain libavcodec decoder as a
// packet of its own, as the stream's decoder is given it. 1: the same set; 2: different sets.
void BM_DecoderReadsParameterSets(benchmark::State& state) {
    const Bytes& set = encodersSet();
    if (set.empty()) return state.SkipWithError("the clip holds no parameter set");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    const auto& sets = differentSets();
    size_t i = 0;
    for (auto _ : state) {
        const Bytes& next = state.range(0) == 1 ? set : sets[i++ % sets.size()];
        av_new_packet(packet, static_cast<int>(next.size()));
        std::memcpy(packet->data, next.data(), next.size());
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

// The realistic clips of the latency and decode measurements.
const mirroringbench::ClipShape kSpecs[] = {
    {.width = 1280, .height = 720, .fps = 60, .frames = 480},
    {.width = 1920, .height = 1080, .fps = 30, .frames = 240},
    {.width = 3840, .height = 2160, .fps = 30, .frames = 300},
};

const mirroringbench::Clip* realisticClip(benchmark::State& state, bool underLoad = false) {
    const auto& clip = mirroringbench::clip(kSpecs[state.range(0)]);
    av_log_set_level(AV_LOG_QUIET);
    if (clip.pictures.empty()) {
        state.SkipWithError("libx264 cannot make the clip");
        return nullptr;
    }
    state.SetLabel(std::to_string(clip.shape.height) + "p" + std::to_string(clip.shape.fps) +
                   (underLoad ? " under load" : ""));
    return &clip;
}

// What a display writes: each picture alone, as its encoder hands it over, and after the last one an
// access unit delimiter that lets the app cut that picture. Made once per clip.
const kvtest::StreamSource::Factory& picturesAlone(const mirroringbench::Clip& clip) {
    static std::map<const mirroringbench::Clip*, kvtest::StreamSource::Factory> factories;
    auto& factory = factories[&clip];
    if (!factory) factory = kvtest::StreamSource::picturesAlone(clip.pictures);
    return factory;
}

// The renderer's place in front of the real one: notes when each picture leaves the decoder.
class DecodedTimes : public KVVideoRendering {
public:
    DecodedTimes(std::shared_ptr<KVVideoRendering> next, size_t pictures) : next_(std::move(next)), times_(pictures) {}
    bool start() override { return next_->start(); }
    void stop() override { next_->stop(); }
    bool isWorking() const override { return next_->isWorking(); }
    double scale() const override { return next_->scale(); }
    void setScale(double scale) override { next_->setScale(scale); }
    Point offset() const override { return next_->offset(); }
    void setOffset(Point offset) override { next_->setOffset(offset); }
    std::shared_ptr<KVVideoRendering> renderingView() const override { return next_->renderingView(); }
    void setRenderingView(std::weak_ptr<KVVideoRendering> view) override { next_->setRenderingView(std::move(view)); }
    void render(std::shared_ptr<const KVVideoFrame> frame) override {
        const auto now = Clock::now();
        const auto number = mirroringbench::readPictureNumber(frame->luma().data(), frame->width(), frame->height());
        if (number && static_cast<size_t>(*number) < times_.size()) {
            std::lock_guard lock(mutex_);
            if (!times_[static_cast<size_t>(*number)]) times_[static_cast<size_t>(*number)] = now;
        }
        next_->render(std::move(frame));
    }
    std::optional<Clock::time_point> at(size_t picture) {
        std::lock_guard lock(mutex_);
        return times_[picture];
    }

private:
    const std::shared_ptr<KVVideoRendering> next_;
    std::mutex mutex_;
    std::vector<std::optional<Clock::time_point>> times_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The stages of the view's draws, gathered for percentiles.
struct StageTimes {
    std::mutex mutex;
    std::vector<double> upload, draw, readBack;
    void add(const KVMirroringView::DrawStages& stages) {
        std::lock_guard lock(mutex);
        upload.push_back(stages.uploadMs);
        draw.push_back(stages.drawMs);
        readBack.push_back(stages.readBackMs);
    }
    void report(benchmark::State& state) {
        std::lock_guard lock(mutex);
        state.counters["upload_p50_ms"] = percentile(upload, 0.50);
        state.counters["upload_p99_ms"] = percentile(upload, 0.99);
        state.counters["draw_p50_ms"] = percentile(draw, 0.50);
        state.counters["draw_p99_ms"] = percentile(draw, 0.99);
        state.counters["readback_p50_ms"] = percentile(readBack, 0.50);
        state.counters["readback_p99_ms"] = percentile(readBack, 0.99);
    }
};

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// From the display writing a picture's last byte to the view having drawn it, through the whole pipeline
// (link, listener, decoder, renderer, GL view of 1024 x 768 pt at 2 pixels per point) over loopback, at
// the clip's own pace, optionally with a busy thread on every core. Pictures are told apart by the number
// they carry, so a dropped one shifts nothing. Reported: the latency, the splitter's share of it (the
// wait for the next picture's start code, which tells it where a picture ends) and what follows the cut.
void BM_LatencyDisplayToDrawn(benchmark::State& state) {
    if (!platform::gl::GLSurface::isAvailable()) {
        state.SkipWithError("OpenGL ES 2.0 is not available");
        return;
    }
    const mirroringbench::Clip* clip = realisticClip(state, state.range(1) != 0);
    if (clip == nullptr) return;
    const size_t pictures = clip->pictures.size();
    std::vector<double> latencies, waits, afterCut, decodedLatencies;
    // Past the stream's first second (decoder, scaler and buffers set up), and the key pictures alone
    // (one every two seconds; a key picture costs some ten times a predicted one to decode).
    std::vector<double> steady, keys, firsts;
    const size_t fps = static_cast<size_t>(std::max(clip->shape.fps, 1));
    StageTimes stages;
    size_t maxUnits = 0, maxFrames = 0, notDrawn = 0, unreadable = 0;
    uint64_t droppedUnits = 0, skippedFrames = 0;
    int64_t frameThreadsFrom = 0;
    for (auto _ : state) {
        mirroringbench::BusyLoad load(state.range(1) != 0);
        kvtest::FakeDisplay display;
        display.start();
        auto app = std::make_unique<sessiontest::ConnectedApp>(display);
        KVMirroringConfig config;
        auto decoder = KVVideoDecoder::create(config);
        auto renderer = KVVideoRenderer::create(config);
        auto decoded = std::make_shared<DecodedTimes>(renderer, pictures);
        auto service = KVMirroringService::create(0, config, {.center = &app->center});
        auto manager = KVMirroringManager::create(
            app->nodeManager, config, {.decoder = decoder, .renderer = decoded, .service = service, .center = &app->center});
        auto view = KVMirroringView::create({0, 0, 1024, 768}, 2.0);
        std::mutex mutex;
        std::vector<std::optional<Clock::time_point>> drawn(pictures);
        std::atomic<Clock::rep> lastDraw{Clock::now().time_since_epoch().count()};
        view->setDrawStagesHandler([&](const KVMirroringView::DrawStages& s) { stages.add(s); });
        view->setFrameDrawnHandler([&](const KVVideoFrame& frame) {
            const auto now = Clock::now();
            lastDraw.store(now.time_since_epoch().count());
            const auto number = mirroringbench::readPictureNumber(frame.luma().data(), frame.width(), frame.height());
            std::lock_guard lock(mutex);
            if (!number || static_cast<size_t>(*number) >= pictures) {
                ++unreadable;
            } else if (!drawn[static_cast<size_t>(*number)]) {
                drawn[static_cast<size_t>(*number)] = now;
            }
        });
        manager->setRenderingView(std::static_pointer_cast<KVVideoRendering>(view));
        kvtest::FakeDisplayMirroring fake(
            display, app->endpoint(), picturesAlone(*clip),
            {.width = clip->shape.width,
             .height = clip->shape.height,
             .answersSize = true,
             .streamPortSource = [weak = std::weak_ptr<KVMirroringService>(service)]() -> uint16_t {
                 auto listener = weak.lock();
                 return listener ? listener->boundPort() : 0;
             },
             .fps = static_cast<double>(clip->shape.fps)});
        manager->prepareServiceWithCompletionBlock(mirroringtest::startStagesWhenReady(manager));
        // Until every picture is drawn, or two seconds after the last draw once all has been sent.
        platform::foundation::RunLoop::main().runUntil(
            [&] {
                {
                    std::lock_guard lock(mutex);
                    if (std::all_of(drawn.begin(), drawn.end(), [](const auto& t) { return t.has_value(); })) return true;
                }
                const auto sinceDraw = Clock::now() - Clock::time_point(Clock::duration(lastDraw.load()));
                return fake.picturesSent() > pictures && sinceDraw > std::chrono::seconds(2);
            },
            std::chrono::seconds(120));
        const auto sent = fake.pictureSentTimes();
        {
            std::lock_guard lock(mutex);
            for (size_t i = 0; i < pictures; ++i) {
                if (!drawn[i] || i + 1 >= sent.size()) {
                    ++notDrawn;
                    continue;
                }
                latencies.push_back(milliseconds(*drawn[i] - sent[i]));
                if (const auto out = decoded->at(i)) decodedLatencies.push_back(milliseconds(*out - sent[i]));
                if (i == 0) firsts.push_back(latencies.back());
                if (i >= fps) steady.push_back(latencies.back());
                if (i > 0 && i % (2 * fps) == 0) keys.push_back(latencies.back());
                waits.push_back(milliseconds(sent[i + 1] - sent[i]));
                afterCut.push_back(milliseconds(*drawn[i] - std::max(sent[i], sent[i + 1])));
            }
        }
        maxUnits = std::max(maxUnits, decoder->maxQueuedUnits());
        maxFrames = std::max(maxFrames, renderer->maxQueuedFrames());
        droppedUnits += decoder->droppedUnitCount();
        skippedFrames += renderer->skippedFrameCount();
        frameThreadsFrom = std::max(frameThreadsFrom, decoder->frameThreadsFromPicture());
        manager->stopMirroringAndServices();
        manager->sequenceQueue().sync([] {});
        display.stop();
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    // To the picture leaving the decoder: what the plain loops below are set beside.
    state.counters["decoded_p50_ms"] = percentile(decodedLatencies, 0.50);
    state.counters["decoded_p99_ms"] = percentile(decodedLatencies, 0.99);
    // The picture at which the decoder took frame threads (0: never).
    state.counters["frame_threads_from"] = static_cast<double>(frameThreadsFrom);
    state.counters["steady_p50_ms"] = percentile(steady, 0.50);
    state.counters["steady_p99_ms"] = percentile(steady, 0.99);
    state.counters["key_p50_ms"] = percentile(keys, 0.50);
    state.counters["first_ms"] = percentile(firsts, 0.50);
    state.counters["wait_p50_ms"] = percentile(waits, 0.50);
    state.counters["cut_p50_ms"] = percentile(afterCut, 0.50);
    state.counters["cut_p99_ms"] = percentile(afterCut, 0.99);
    // Pictures never drawn: skipped for a newer one (skipped_frames) or lost with a unit (dropped_units).
    state.counters["not_drawn"] = static_cast<double>(notDrawn);
    state.counters["unreadable"] = static_cast<double>(unreadable);
    state.counters["skipped_frames"] = static_cast<double>(skippedFrames);
    state.counters["dropped_units"] = static_cast<double>(droppedUnits);
    state.counters["max_queued_units"] = static_cast<double>(maxUnits);
    state.counters["max_queued_frames"] = static_cast<double>(maxFrames);
    stages.report(state);
}

// The references for that latency: the same pictures, written alone at the clip's pace over loopback
// by a thread of the bench, received by a plain loop that reads the socket, cuts the stream at start
// codes (the app's splitter: a picture is cut when the next one's start code comes) and decodes each unit
// with libavcodec at once, on one thread or on frame threads (as many as the app's decoder takes, at most
// four), optionally beside the same busy threads. Each picture is timed when libavcodec gives it out: set
// beside the pipeline's "decoded" figure. No queue, no view.
void BM_LatencyPlainLoop(benchmark::State& state) {
    const bool frameThreads = state.range(2) != 0;
    const mirroringbench::Clip* clip = realisticClip(state, state.range(1) != 0);
    if (clip == nullptr) return;
    state.SetLabel(std::to_string(clip->shape.height) + "p" + std::to_string(clip->shape.fps) +
                   (state.range(1) != 0 ? " under load" : "") +
                   (frameThreads ? ", plain frame-threaded loop" : ", plain single-thread loop"));
    const size_t pictures = clip->pictures.size();
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / clip->shape.fps));
    std::vector<double> latencies;
    size_t notDecoded = 0;
    for (auto _ : state) {
        mirroringbench::BusyLoad load(state.range(1) != 0);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            state.SkipWithError("no loopback socket");
            if (listener >= 0) ::close(listener);
            return;
        }
        std::vector<Clock::time_point> sent;
        std::thread display([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                const auto source = picturesAlone(*clip)();
                auto due = Clock::now();
                for (auto piece = source->next(); piece; piece = source->next()) {
                    std::this_thread::sleep_until(due);  // the display's pace, not a wait for a result
                    due = std::max(due, Clock::now()) + interval;
                    size_t at = 0;
                    while (at < piece->size()) {
                        const ssize_t n = ::send(fd, piece->data() + at, piece->size() - at, MSG_NOSIGNAL);
                        if (n <= 0) break;
                        at += static_cast<size_t>(n);
                    }
                    sent.push_back(Clock::now());
                }
            }
            ::close(fd);
        });
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);

        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        if (frameThreads) {
            context->thread_type = FF_THREAD_FRAME;
            context->thread_count = std::min(mirroringbench::usableCores(), 4);
        } else {
            context->thread_count = 1;
        }
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        std::vector<std::optional<Clock::time_point>> decoded(pictures);
        const auto receive = [&] {
            while (avcodec_receive_frame(context, frame) == 0) {
                const auto now = Clock::now();
                const auto number = mirroringbench::readPictureNumber(frame->data[0], frame->width, frame->height,
                                                                      frame->linesize[0]);
                if (number && static_cast<size_t>(*number) < pictures) decoded[static_cast<size_t>(*number)] = now;
                av_frame_unref(frame);
            }
        };
        KVNALUSplitter splitter;
        std::vector<uint8_t> chunk(64 * 1024);
        for (;;) {
            const ssize_t n = connection >= 0 ? ::recv(connection, chunk.data(), chunk.size(), 0) : -1;
            if (n <= 0) break;
            splitter.append(chunk.data(), static_cast<size_t>(n), [&](Bytes&& unit) {
                if (av_new_packet(packet, static_cast<int>(unit.size())) != 0) return;
                std::memcpy(packet->data, unit.data(), unit.size());
                avcodec_send_packet(context, packet);
                av_packet_unref(packet);
                receive();
            });
        }
        avcodec_send_packet(context, nullptr);  // the pictures frame threads still hold
        receive();
        display.join();
        if (connection >= 0) ::close(connection);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        for (size_t i = 0; i < pictures; ++i) {
            if (!decoded[i] || i >= sent.size()) {
                ++notDecoded;
                continue;
            }
            latencies.push_back(milliseconds(*decoded[i] - sent[i]));
        }
    }
    state.counters["decoded_p50_ms"] = percentile(latencies, 0.50);
    state.counters["decoded_p99_ms"] = percentile(latencies, 0.99);
    state.counters["not_decoded"] = static_cast<double>(notDecoded);
}

// Decoding the realistic clips: libavcodec alone on one thread and on all (the references, as
// `ffmpeg -threads 1` and `ffmpeg` decode), and the decoder thread with its queue, frame packing and
// thread choice, all units handed over at once.
void BM_DecodeRealisticLibavcodec(benchmark::State& state) {
    const mirroringbench::Clip* clip = realisticClip(state);
    if (clip == nullptr) return;
    const int threads = static_cast<int>(state.range(1));
    state.SetLabel(std::to_string(clip->shape.height) + "p, " + (threads == 1 ? "1 thread" : "all threads"));
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->thread_count = threads;
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        size_t decoded = 0;
        const auto receive = [&] {
            while (avcodec_receive_frame(context, frame) == 0) {
                ++decoded;
                av_frame_unref(frame);
            }
        };
        for (const auto& picture : clip->pictures) {
            av_new_packet(packet, static_cast<int>(picture.size()));
            std::memcpy(packet->data, picture.data(), picture.size());
            avcodec_send_packet(context, packet);
            receive();
            av_packet_unref(packet);
        }
        avcodec_send_packet(context, nullptr);
        receive();
        benchmark::DoNotOptimize(decoded);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(clip->pictures.size() * state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_DecodeRealisticDecoderThread(benchmark::State& state) {
    const mirroringbench::Clip* clip = realisticClip(state);
    if (clip == nullptr) return;
    std::vector<Bytes> units;
    for (const auto& picture : clip->pictures) {
        for (auto& unit : kvtest::splitAnnexB(picture)) units.push_back(std::move(unit));
    }
    KVMirroringConfig config;
    config.maxQueuedUnits = units.size() + 1;  // the whole clip at once: nothing may be dropped here
    int64_t frameThreadsFrom = 0;
    for (auto _ : state) {
        auto decoder = KVVideoDecoder::create(config);
        auto renderer = std::make_shared<CountingRenderer>();
        decoder->setRenderer(renderer);
        decoder->setVideoSize({static_cast<double>(clip->shape.width), static_cast<double>(clip->shape.height)});
        decoder->start();
        for (const auto& unit : units) decoder->enqueueData(unit);
        renderer->waitFor(clip->pictures.size());
        frameThreadsFrom = decoder->frameThreadsFromPicture();
        decoder->stop();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(clip->pictures.size() * state.iterations()),
                                               benchmark::Counter::kIsRate);
    state.counters["frame_threads_from"] = static_cast<double>(frameThreadsFrom);
}

// Pictures for one draw each: the clips' sizes (16:9, bars above and below in the 4:3 view), a 4:3
// picture that covers the whole view, and a portrait one (bars left and right).
const struct {
    int width, height;
    const char* label;
} kDrawShapes[] = {
    {1280, 720, "720p"},          {1920, 1080, "1080p"},       {3840, 2160, "2160p"},
    {1440, 1080, "1440x1080 (whole view)"}, {1080, 1920, "1080x1920 (portrait)"},
};

// One draw of the view (upload, convert, read back) of a picture into a 1024 x 768 pt view at 2 pixels
// per point, two different pictures in turn. Besides the wall time: each stage's p50 / p99 (GL is
// waited for between them) and the CPU of the whole process (llvmpipe's threads included) per draw.
void BM_DrawFrame(benchmark::State& state) {
    if (!platform::gl::GLSurface::isAvailable()) {
        state.SkipWithError("OpenGL ES 2.0 is not available");
        return;
    }
    const auto& shape = kDrawShapes[state.range(0)];
    state.SetLabel(shape.label);
    const size_t w = static_cast<size_t>(shape.width), h = static_cast<size_t>(shape.height);
    std::shared_ptr<const KVVideoFrame> frames[2];
    for (int i = 0; i < 2; ++i) {
        frames[i] = std::make_shared<const KVVideoFrame>(shape.width, shape.height, Bytes(w * h, static_cast<uint8_t>(60 + 100 * i)),
                                                         Bytes(w * h / 4, 128), Bytes(w * h / 4, 128));
    }
    auto view = KVMirroringView::create({0, 0, 1024, 768}, 2.0);
    StageTimes stages;
    view->setDrawStagesHandler([&](const KVMirroringView::DrawStages& s) { stages.add(s); });
    size_t next = 0;
    const double cpuBefore = processCpuMs();
    for (auto _ : state) view->render(frames[next++ % 2]);
    state.counters["cpu_ms_per_draw"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
    const auto area = view->geometry().shownPixelRect();
    state.counters["covered_mpx"] = area.size.width * area.size.height / 1e6;
    stages.report(state);
}

// The realistic 1080p pictures (60 of them) coded by libx264 at its defaults in another format than
// 8-bit 4:2:0, as a display's encoder may send them. Made once per format.
const std::vector<Bytes>& picturesInFormat(AVPixelFormat format) {
    static std::map<AVPixelFormat, std::vector<Bytes>> clips;
    auto& pictures = clips[format];
    if (!pictures.empty()) return pictures;
    const mirroringbench::ClipShape shape{.width = 1920, .height = 1080, .fps = 30, .frames = 60};
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return pictures;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = shape.width;
    context->height = shape.height;
    context->time_base = {1, shape.fps};
    context->framerate = {shape.fps, 1};
    context->pix_fmt = format;
    context->gop_size = 2 * shape.fps;
    context->max_b_frames = 0;
    platform::media::FramePtr drawn(av_frame_alloc()), coded(av_frame_alloc());
    AVPacket* packet = av_packet_alloc();
    bool ok = avcodec_open2(context, codec, nullptr) == 0;
    for (auto [frame, pixelFormat] : {std::pair{drawn.get(), AV_PIX_FMT_YUV420P}, std::pair{coded.get(), format}}) {
        frame->format = pixelFormat;
        frame->width = shape.width;
        frame->height = shape.height;
        ok = ok && av_frame_get_buffer(frame, 0) == 0;
    }
    platform::media::ScalerPtr scaler(sws_getContext(shape.width, shape.height, AV_PIX_FMT_YUV420P, shape.width,
                                                     shape.height, format, SWS_POINT, nullptr, nullptr, nullptr));
    const auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            pictures.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    for (int i = 0; ok && scaler && i < shape.frames; ++i) {
        ok = av_frame_make_writable(drawn.get()) == 0 && av_frame_make_writable(coded.get()) == 0;
        mirroringbench::drawPicture(shape, i, drawn.get());
        sws_scale(scaler.get(), drawn->data, drawn->linesize, 0, shape.height, coded->data, coded->linesize);
        coded->pts = i;
        ok = ok && avcodec_send_frame(context, coded.get()) == 0;
        drain();
    }
    avcodec_send_frame(context, nullptr);
    drain();
    av_packet_free(&packet);
    avcodec_free_context(&context);
    if (!ok) pictures.clear();
    return pictures;
}

const AVPixelFormat kPictureFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P10LE,
                                         AV_PIX_FMT_YUV444P10LE};

// What a picture of another format than 8-bit 4:2:0 costs the decoder thread on top of its decoding:
// libavcodec decodes each picture of a realistic 1080p clip on one thread (as the decoder does a stream
// of one slice a picture), and the frame the renderer would be given is made of it, converted once for
// every format but 8-bit 4:2:0. Reported per picture: the decoding, the frame, and their ratio.
void BM_FrameOfPictureFormat(benchmark::State& state) {
    const AVPixelFormat format = kPictureFormats[state.range(0)];
    state.SetLabel(std::string("1080p ") + av_get_pix_fmt_name(format));
    const std::vector<Bytes>& pictures = picturesInFormat(format);
    av_log_set_level(AV_LOG_QUIET);
    if (pictures.empty()) {
        state.SkipWithError("libx264 cannot make the clip");
        return;
    }
    double decodingMs = 0, frameMs = 0;
    size_t frames = 0;
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->thread_count = 1;
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* picture = av_frame_alloc();
        KVPictureFormatConverter converter;
        for (const auto& unit : pictures) {
            av_new_packet(packet, static_cast<int>(unit.size()));
            std::memcpy(packet->data, unit.data(), unit.size());
            auto start = Clock::now();
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, picture) == 0) {
                decodingMs += milliseconds(Clock::now() - start);
                start = Clock::now();
                std::shared_ptr<const KVVideoFrame> frame;
                if (KVVideoFrame::packsFormat(picture->format)) {
                    frame = std::make_shared<const KVVideoFrame>(
                        KVVideoFrame::fromAVFrame(*picture, picture->width, picture->height));
                } else if (auto converted = converter.convert(*picture)) {
                    frame = std::make_shared<const KVVideoFrame>(
                        KVVideoFrame::fromAVFrame(*converted, converted->width, converted->height));
                }
                benchmark::DoNotOptimize(frame);
                frameMs += milliseconds(Clock::now() - start);
                ++frames;
                av_frame_unref(picture);
                start = Clock::now();
            }
        }
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    const double count = static_cast<double>(std::max<size_t>(frames, 1));
    state.counters["decode_ms_per_picture"] = decodingMs / count;
    state.counters["frame_ms_per_picture"] = frameMs / count;
    state.counters["frame_to_decode"] = frameMs / std::max(decodingMs, 1e-9);
}

}  // namespace

BENCHMARK(BM_DecodePlainLibavcodec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeDecoderThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitterKVNALU)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitterMemchrScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListenerReadsParameterSets)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecoderReadsParameterSets)->DenseRange(1, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeRealisticLibavcodec)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeRealisticDecoderThread)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameOfPictureFormat)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LatencyDisplayToDrawn)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LatencyPlainLoop)->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
