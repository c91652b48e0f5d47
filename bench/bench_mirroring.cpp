// Mirroring pipeline measurements:
//  - decode rate of the decoder thread (queue, decode, frame packing) against a plain libavcodec
//    send/receive loop over the same units of a 1080p clip;
//  - splitter throughput against a memchr scan of the same bytes, both in 1,024-byte reads;
//  - latency from the fake display writing a picture's last byte to that picture being drawn by the
//    video view, over loopback through the whole pipeline (link, listener, decoder, renderer, GL view).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "mirroring/MirroringTestSupport.h"
#include "mirroring/KVMirroringManager.h"
#include "mirroring/KVMirroringService.h"
#include "mirroring/KVMirroringView.h"
#include "mirroring/KVNALUSplitter.h"
#include "mirroring/KVVideoDecoder.h"
#include "mirroring/KVVideoRenderer.h"
#include "platform/gl/GLSurface.h"
#include "support/FakeDisplayMirroring.h"
#include "support/StreamGenerator.h"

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

// From the display writing a picture's last byte (and the next picture's start code) to the view having
// drawn it, at 30 pictures a second, 1080p into a 1024 x 768 view at 2 pixels per point.
void BM_LatencyDisplayToDrawn(benchmark::State& state) {
    if (!platform::gl::GLSurface::isAvailable()) {
        state.SkipWithError("OpenGL ES 2.0 is not available");
        return;
    }
    std::vector<double> latencies;
    size_t maxUnits = 0, maxFrames = 0;
    uint64_t dropped = 0;
    for (auto _ : state) {
        kvtest::FakeDisplay display;
        display.start();
        auto app = std::make_unique<sessiontest::ConnectedApp>(display);
        const uint16_t port = mirroringtest::freeTcpPort();
        KVMirroringConfig config;
        auto decoder = KVVideoDecoder::create(config);
        auto renderer = KVVideoRenderer::create(config);
        auto service = KVMirroringService::create(port, config, {.center = &app->center});
        auto manager = KVMirroringManager::create(
            app->nodeManager, config, {.decoder = decoder, .renderer = renderer, .service = service, .center = &app->center});
        auto view = KVMirroringView::create({0, 0, 1024, 768}, 2.0);
        std::mutex mutex;
        std::vector<Clock::time_point> drawn;
        view->setFrameDrawnHandler([&](const KVVideoFrame&) {
            std::lock_guard lock(mutex);
            drawn.push_back(Clock::now());
        });
        manager->setRenderingView(std::static_pointer_cast<KVVideoRendering>(view));
        kvtest::FakeDisplayMirroring fake(display, app->endpoint(), clip1080(),
                                          {.width = 1920, .height = 1080, .answersSize = true, .streamPort = port, .fps = 30});
        manager->prepareService(mirroringtest::startStagesWhenReady(manager));
        const size_t pictures = clip1080().frameEnds.size();
        platform::foundation::RunLoop::main().runUntil(
            [&] {
                std::lock_guard lock(mutex);
                return drawn.size() >= pictures;
            },
            std::chrono::seconds(120));
        const auto sent = fake.pictureSentTimes();
        {
            std::lock_guard lock(mutex);
            for (size_t i = 0; i < std::min(sent.size(), drawn.size()); ++i) {
                latencies.push_back(std::chrono::duration<double, std::milli>(drawn[i] - sent[i]).count());
            }
        }
        maxUnits = std::max(maxUnits, decoder->maxQueuedUnits());
        maxFrames = std::max(maxFrames, renderer->maxQueuedFrames());
        dropped += decoder->droppedUnitCount() + renderer->droppedFrameCount();
        manager->stopMirroringAndServices();
        manager->sequenceQueue().sync([] {});
        display.stop();
    }
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        if (latencies.empty()) return 0.0;
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * static_cast<double>(latencies.size())))];
    };
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["max_queued_units"] = static_cast<double>(maxUnits);
    state.counters["max_queued_frames"] = static_cast<double>(maxFrames);
    state.counters["dropped"] = static_cast<double>(dropped);
}

}  // namespace

BENCHMARK(BM_DecodePlainLibavcodec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeDecoderThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitterKVNALU)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitterMemchrScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatencyDisplayToDrawn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
