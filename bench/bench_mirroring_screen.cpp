// The remote-desktop screen in the window host: from the fake display writing a picture's last byte to
// that picture on the window's pixels (drawn and shown by WindowHost, SDL's offscreen driver unless
// SDL_VIDEODRIVER says otherwise), at 1080p and 30 pictures a second and at 720p and 60, over loopback
// through the whole pipeline and the real screen (1024 x 768 points at 2 pixels per point). Beside it,
// from the same run, the pipeline alone: the same byte to the picture drawn by the video view.
//
// Each picture is written alone, as a display's encoder hands it over: the app can cut a picture only
// when the next one's start code arrives, one frame interval later, and that wait is in every figure
// (as it is in what a user sees).
//
// Pictures are known by their number, read from the picture (the generator's box moves by a fixed step),
// so a picture the pipeline drops (its queues keep the newest) is counted as lost and shifts nothing.
// A frame of the window shows the picture the video view held when the frame began, or a newer one
// that came while it was drawn; a picture is counted as shown by the first frame that began while it
// was the view's (so a figure is never too good), and frames where it changed meanwhile are counted.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "annotation/KVAnnotationManager.h"
#include "input/KVHIDManager.h"
#include "media/KVAssetsHelper.h"
#include "media/KVFileInfoStore.h"
#include "menu/KVControlMenu.h"
#include "mirroring/KVMirroringManager.h"
#include "mirroring/KVMirroringService.h"
#include "mirroring/KVMirroringView.h"
#include "mirroring/KVVideoDecoder.h"
#include "mirroring/KVVideoFrame.h"
#include "mirroring/KVVideoRenderer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLSurface.h"
#include "platform/host/WindowHost.h"
#include "platform/photos/FolderPhotoLibrary.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "screens/mirroring/KVMirroringViewController.h"
#include "support/FakeDisplayMirroring.h"
#include "support/SessionTestSupport.h"
#include "support/StreamGenerator.h"
#include "support/StreamSource.h"
#include "support/TempHome.h"

using Clock = std::chrono::steady_clock;
using platform::graphics::ImagePtr;

namespace {

constexpr double kScale = 2.0;

constexpr int kPictures = 120;

// The box moves by `step` each picture and never wraps: where it is tells the picture's number.
kvtest::StreamGenerator::Options options(int width, int height, int fps) {
    const int boxSize = width / 8;
    return {.width = width, .height = height, .frames = kPictures, .fps = fps, .qp = 20, .boxSize = boxSize,
            .step = ((width - boxSize - 16) / kPictures) & ~1, .keyInterval = 60};
}

// The number of a decoded picture of the clip, from its box's left edge on the box's middle row.
std::optional<size_t> pictureNumber(const KVVideoFrame& frame, const kvtest::StreamGenerator& generator,
                                    const kvtest::StreamGenerator::Options& o) {
    const auto luma = frame.luma();
    const int row = generator.boxY() + o.boxSize / 2;
    if (frame.width() != o.width || row >= frame.height()) return std::nullopt;
    const uint8_t* line = luma.data() + static_cast<size_t>(row) * static_cast<size_t>(frame.width());
    for (int x = 0; x < frame.width(); ++x) {
        if (line[x] < 200) continue;  // the box is nearly white, the quarters far darker
        const int n = (x - generator.boxX(0) + o.step / 2) / o.step;
        if (n < 0 || n >= kPictures) return std::nullopt;
        return static_cast<size_t>(n);
    }
    return std::nullopt;
}

const kvtest::StreamGenerator::Clip& clip(int width, int height, int fps) {
    static std::map<int, kvtest::StreamGenerator::Clip> clips;
    auto found = clips.find(height);
    if (found != clips.end()) return found->second;
    auto made = kvtest::StreamGenerator(options(width, height, fps)).generate();
    av_log_set_level(AV_LOG_QUIET);
    return clips.emplace(height, made.value_or(kvtest::StreamGenerator::Clip{})).first->second;
}

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())))];
}

// The window, its host and an app home, made once for the program.
struct Stage {
    kvtest::TempHome home;
    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::host::WindowHost> host;

    static Stage& shared() {
        static Stage* stage = [] {
            if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
            auto* s = new Stage;
            platform::ui::Application::shared().setScreen({1024, 768}, kScale);
            s->window = std::make_shared<platform::ui::Window>();
            s->window->makeKeyAndVisible();
            platform::host::WindowHostOptions options;
            options.scale = kScale;
            s->host = platform::host::WindowHost::open(options);
            return s;
        }();
        return *stage;
    }
};

void screenLatency(benchmark::State& state, int width, int height, int fps) {
    if (!platform::gl::GLSurface::isAvailable()) {
        state.SkipWithError("OpenGL ES 2.0 is not available");
        return;
    }
    Stage& stage = Stage::shared();
    if (!stage.host) {
        state.SkipWithError("no window host");
        return;
    }
    const auto& stream = clip(width, height, fps);
    std::vector<double> pipeline, window, added;
    uint64_t changedWhileDrawn = 0, neverShown = 0, frames = 0, lost = 0;
    for (auto _ : state) {
        kvtest::FakeDisplay display;
        display.start();
        auto app = std::make_unique<sessiontest::ConnectedApp>(display);
        KVMirroringConfig config;
        // A slow start on a loaded machine must not have the screen restart the stream: the pairing of
        // pictures below is by their order on one connection.
        config.stallThreshold = std::chrono::seconds(60);
        auto decoder = KVVideoDecoder::create(config);
        auto renderer = KVVideoRenderer::create(config);
        auto service = KVMirroringService::create(0, config, {.center = &app->center});
        auto manager = KVMirroringManager::create(
            app->nodeManager, config, {.decoder = decoder, .renderer = renderer, .service = service, .center = &app->center});
        auto library = platform::photos::FolderPhotoLibrary::create(stage.home.path() / "Pictures", app->center);
        KVScreenEnvironment env;
        env.nodeManager = app->nodeManager;
        env.center = &app->center;
        auto screen = std::make_shared<KVMirroringViewController>(
            env, KVMirroringScreenCollaborators{manager, KVHIDManager::create(app->nodeManager), KVControlMenu::create(),
                                                KVAnnotationManager::create(app->nodeManager),
                                                KVFileInfoStore::create(KVAssetsHelper::create(library, app->center))});

        // Each picture the view presents is known by its number (read from the picture itself, so that
        // one lost on the way shifts nothing); the window's frames say which they showed.
        const auto o = options(width, height, fps);
        const kvtest::StreamGenerator generator(o);
        std::mutex mutex;
        std::map<const platform::graphics::Image*, size_t> numbers;
        std::vector<Clock::time_point> drawn(kPictures), shown(kPictures);
        const platform::graphics::Image* lastPresented = nullptr;
        Clock::time_point presentedAt;
        screen->view();  // loads the layout
        auto video = screen->mirroringView();
        video->setPresentHandler([&](const ImagePtr& image) {
            lastPresented = image.get();
            presentedAt = Clock::now();
        });
        video->setFrameDrawnHandler([&](const KVVideoFrame& frame) {
            const auto number = pictureNumber(frame, generator, o);
            if (!number) return;
            std::lock_guard lock(mutex);
            numbers[lastPresented] = *number;
            if (drawn[*number] == Clock::time_point{}) drawn[*number] = presentedAt;
        });
        ImagePtr atStart;
        stage.host->setFrameHandlers([&] { atStart = video->presentedImage(); },
                                     [&](bool wasDrawn) {
                                         if (!wasDrawn || !atStart) return;
                                         const auto now = Clock::now();
                                         ++frames;
                                         if (video->presentedImage() != atStart) ++changedWhileDrawn;
                                         std::lock_guard lock(mutex);
                                         auto number = numbers.find(atStart.get());
                                         if (number == numbers.end()) return;
                                         if (shown[number->second] == Clock::time_point{}) shown[number->second] = now;
                                     });

        kvtest::FakeDisplayMirroring fake(display, app->endpoint(), kvtest::StreamSource::picturesAlone(stream),
                                          {.width = width, .height = height, .answersSize = true,
                                           .streamPortSource = [&] { return service->boundPort(); },
                                           .fps = static_cast<double>(fps)});
        stage.window->setRootViewController(screen);
        // The whole clip sent and shown (what was lost on the way is waited for no longer than 10 s).
        auto& loop = platform::foundation::RunLoop::main();
        loop.runUntil([&] { return fake.picturesSent() >= kPictures; }, std::chrono::seconds(120));
        loop.runUntil(
            [&] {
                std::lock_guard lock(mutex);
                return shown.back() != Clock::time_point{} && !stage.host->isFramePending();
            },
            std::chrono::seconds(10));
        const auto sent = fake.pictureSentTimes();
        {
            std::lock_guard lock(mutex);
            for (size_t i = 0; i < std::min<size_t>(sent.size(), kPictures); ++i) {
                if (drawn[i] == Clock::time_point{}) {
                    ++lost;
                    continue;
                }
                pipeline.push_back(std::chrono::duration<double, std::milli>(drawn[i] - sent[i]).count());
                if (shown[i] != Clock::time_point{}) {
                    window.push_back(std::chrono::duration<double, std::milli>(shown[i] - sent[i]).count());
                    added.push_back(std::chrono::duration<double, std::milli>(shown[i] - drawn[i]).count());
                } else {
                    ++neverShown;
                }
            }
        }
        stage.host->setFrameHandlers(nullptr, nullptr);
        video->setPresentHandler(nullptr);
        video->setFrameDrawnHandler(nullptr);
        stage.window->setRootViewController(nullptr);
        manager->stopMirroringAndServices();
        manager->sequenceQueue().sync([] {});
        display.stop();
        platform::foundation::RunLoop::main().drain();
    }
    state.counters["pipeline_p50_ms"] = percentile(pipeline, 0.50);
    state.counters["pipeline_p99_ms"] = percentile(pipeline, 0.99);
    state.counters["window_p50_ms"] = percentile(window, 0.50);
    state.counters["window_p99_ms"] = percentile(window, 0.99);
    // What the window adds to a picture's way: from the view's read-back to the window's pixels.
    state.counters["window_adds_p50_ms"] = percentile(added, 0.50);
    state.counters["window_adds_p99_ms"] = percentile(added, 0.99);
    state.counters["frame_interval_ms"] = 1000.0 / fps;
    state.counters["not_shown"] = static_cast<double>(neverShown);
    state.counters["changed_while_drawn"] = static_cast<double>(changedWhileDrawn);
    state.counters["window_frames"] = static_cast<double>(frames);
    state.counters["pictures"] = static_cast<double>(pipeline.size());
    state.counters["lost_before_drawn"] = static_cast<double>(lost);
}

void BM_ScreenLatency1080p30(benchmark::State& state) { screenLatency(state, 1920, 1080, 30); }
void BM_ScreenLatency720p60(benchmark::State& state) { screenLatency(state, 1280, 720, 60); }

}  // namespace

BENCHMARK(BM_ScreenLatency1080p30)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ScreenLatency720p60)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
