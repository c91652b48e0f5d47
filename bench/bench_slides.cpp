// Paging a 200-slide deck in the window: from the user's "next" (command 3 to the display) to the new
// slide's normal image in the slide view, and to the first window frame drawn after it (WindowHost, SDL's
// offscreen driver unless SDL_VIDEODRIVER says otherwise), over loopback through the app's link, the
// presentation engine, the slide show's controller, the transfer engine and the image side, against the
// fake display's slide-show remote and a deck served as the simulated display serves it (pages drawn with
// Cairo at the size each request asks). The normal images around the page are fetched ahead as the show
// moves (the prefetch window), so most turns find theirs on the phone; the count of turns that had to
// wait for a fetch is reported beside the times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/host/WindowHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "presentation/KVPPTManager.h"
#include "screens/slides/KVPPTShowController.h"
#include "screens/slides/KVPPTSlideImageSide.h"
#include "support/FakeDisplayEngines.h"
#include "support/FakeDisplaySlideDeck.h"
#include "support/FakeDisplaySlideShow.h"
#include "transfer/KVPPTSlideImages.h"
#include "transfer/TransferTestSupport.h"

using Clock = std::chrono::steady_clock;
using namespace platform::ui;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSlides = 200;
constexpr double kScale = 2.0;

// What the screen does with the show's reports, as far as the slide images go.
class SlideScreen : public KVPPTShowControllerDelegate {
public:
    explicit SlideScreen(std::shared_ptr<KVPPTSlideImageSide> images) : images_(std::move(images)) {}
    void showDidBeginLoading() override { images_->setThumbnailsEnabled(true); }
    void showDidEndLoading() override {}
    void showDidFailToStart(const std::string&) override {}
    void showDidStartPlaying() override {}
    void showDidReset() override { images_->resetViews(); }
    void showDidChangePage(int option) override {
        // The display's answer is here: the protocol's part of a turn ends, the image work begins.
        answered = Clock::now();
        if (option != 0) images_->turnPPTPageWithOption(option);
        turnWork.push_back(std::chrono::duration<double, std::milli>(Clock::now() - answered).count());
        shown = Clock::now();
    }
    Clock::time_point answered;
    Clock::time_point shown;  // the turn put its picture in the slide view
    std::vector<double> turnWork;  // ms on the main thread: the picture decoded and the switch begun
    void showWillFollowDisplayTurn() override {}
    void showDidSendPagingCommand() override {}
    void showDidMoveToPageItself() override {}
    void showDisplayDidReportPage(uint64_t, uint64_t) override {}
    void showPlayTimeDidChange(uint64_t) override {}

private:
    std::shared_ptr<KVPPTSlideImageSide> images_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

void pageTurns(benchmark::State& state) {
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    kvtest::TempHome home;
    Application::shared().setScreen({1024, 768}, kScale);
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    platform::host::WindowHostOptions hostOptions;
    hostOptions.scale = kScale;
    auto host = platform::host::WindowHost::open(hostOptions);
    // A picture counts as on the window with the first frame that began after it was set.
    std::vector<double> frameTimes;  // ms to draw and show one frame
    Clock::time_point frameBegan, waitingSince = Clock::time_point::max(), onWindow;
    bool frameSeen = false;
    if (host)
        host->setFrameHandlers([&] { frameBegan = Clock::now(); },
                               [&](bool drawn) {
                                   if (drawn)
                                       frameTimes.push_back(
                                           std::chrono::duration<double, std::milli>(Clock::now() - frameBegan).count());
                                   if (drawn && !frameSeen && frameBegan >= waitingSince) {
                                       frameSeen = true;
                                       onWindow = Clock::now();
                                   }
                               });

    std::vector<double> toSlideView, toWindow, toAnswer, turnWork;
    uint64_t waitedForFetch = 0, turns = 0;
    for (auto _ : state) {
        kvtest::FakeDisplay display;
        display.start();
        auto app = std::make_unique<transfertest::TransferApp>(display, home.path());
        kvtest::FakeDisplayTransfer transfer(display, app->endpoint());
        fs::create_directories(home.path() / "deck");
        auto deck = std::make_shared<kvtest::FakeDisplaySlideDeck>(
            kvtest::FakeDisplaySlideDeck::Options{.fuid = "BENCH", .pages = kSlides, .folder = home.path() / "deck"});
        transfer.setFetchScript([deck](const nlohmann::json& request) {
            kvtest::FakeDisplayTransfer::FetchAnswer answer;
            if (auto file = deck->fileFor(request)) answer.file = *file;
            else answer.answer = kvtest::FakeDisplayTransfer::Answer::refuse;
            return answer;
        });
        kvtest::FakeDisplayEngines engines(display, app->endpoint());
        kvtest::FakeDisplaySlideShow::Options showOptions;
        showOptions.presentation.fuid = "BENCH";
        showOptions.presentation.totalPage = kSlides;
        kvtest::FakeDisplaySlideShow show(engines, showOptions);
        app->connect();
        // A fresh slide cache each round: every image comes over the network once.
        fs::remove_all(KVPPTCacheFolder());

        // The phone's slide-show layout: the slide view and, below it, the tablet's thumbnail strip.
        auto root = std::make_shared<View>(Rect{0, 0, 1024, 768});
        root->setBackgroundColor(Color::rgb255(30, 36, 44));
        auto slideView = std::make_shared<KVPPTImageSwitcher>(Rect{112, 64, 800, 450});
        auto container = std::make_shared<View>(Rect{0, 560, 1024, 200});
        auto table = std::make_shared<TableView>(Rect{0, 0, 1024, 200});
        container->addSubview(table);
        root->addSubview(slideView);
        root->addSubview(container);
        window->addSubview(root);
        window->layoutIfNeeded();
        auto images = KVPPTSlideImageSide::create(
            {slideView, KVPPTThumbnailStrip::create(table, true), app->engine, nullptr, KVPPTCacheFolder()});
        images->prepareAtFirstAppearance(slideView->frame(), container.get());
        auto engine = KVPPTManager::create(app->nodeManager);
        auto core = std::make_shared<KVPPTShowController>(engine, app->nodeManager, images);
        auto screen = std::make_shared<SlideScreen>(images);
        images->setShowState(core);
        core->setDelegate(screen);
        engine->setDelegate(core);
        core->setSlideLayout({{1024, 768}, table->frame().size, true});
        core->startToPlayPPT();
        if (!transfertest::runUntil([&] { return core->isPPTPlaying(); }, std::chrono::seconds(30))) {
            state.SkipWithError("the show did not start");
            break;
        }

        for (uint64_t page = 2; page <= kSlides; ++page) {
            // The display answers each turn; the next "next" may go once it has.
            transfertest::runUntil([&] { return core->isLastSlideResultReceived(); }, std::chrono::seconds(10));
            const std::string normal =
                (KVPPTDownloadFolder("BENCH", KVPPTResolutionNormal) / KVPPTSlideFileName(static_cast<long>(page))).string();
            const bool present = fs::exists(normal);
            const auto start = Clock::now();
            screen->shown = Clock::time_point();
            core->doPlayNextPage();
            if (!transfertest::runUntil([&] { return images->shownImagePath() == normal; }, std::chrono::seconds(10))) {
                state.SkipWithError(("page " + std::to_string(page) + " was not shown").c_str());
                break;
            }
            // Shown by the turn itself, or later when its picture came (then now, a little late at most).
            const auto shownAt = present && screen->shown > start ? screen->shown : Clock::now();
            toSlideView.push_back(std::chrono::duration<double, std::milli>(shownAt - start).count());
            toAnswer.push_back(std::chrono::duration<double, std::milli>(screen->answered - start).count());
            if (host) {
                frameSeen = false;
                waitingSince = shownAt;
                transfertest::runUntil([&] { return frameSeen; }, std::chrono::seconds(5));
                if (frameSeen) toWindow.push_back(std::chrono::duration<double, std::milli>(onWindow - start).count());
                waitingSince = Clock::time_point::max();
            }
            waitedForFetch += present ? 0 : 1;
            ++turns;
        }
        turnWork.insert(turnWork.end(), screen->turnWork.begin(), screen->turnWork.end());
        core->leave();
        images->stopDownloadThumbnailThread();
        root->removeFromSuperview();
        display.stop();
    }
    state.counters["turns"] = static_cast<double>(turns);
    state.counters["waited_for_fetch"] = static_cast<double>(waitedForFetch);
    state.counters["view_p50_ms"] = percentile(toSlideView, 0.5);
    state.counters["view_p99_ms"] = percentile(toSlideView, 0.99);
    state.counters["window_p50_ms"] = percentile(toWindow, 0.5);
    state.counters["window_p99_ms"] = percentile(toWindow, 0.99);
    // The reference: the display's answer alone (command out, feedback handled on the main thread), and
    // the turn's own work on the main thread once it is there.
    state.counters["answer_p50_ms"] = percentile(toAnswer, 0.5);
    state.counters["answer_p99_ms"] = percentile(toAnswer, 0.99);
    state.counters["turn_work_p50_ms"] = percentile(turnWork, 0.5);
    state.counters["turn_work_p99_ms"] = percentile(turnWork, 0.99);
    state.counters["frame_p50_ms"] = percentile(frameTimes, 0.5);
    state.counters["frame_p99_ms"] = percentile(frameTimes, 0.99);
}

}  // namespace

BENCHMARK(pageTurns)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
