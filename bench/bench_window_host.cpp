// Window host measurements: the time to draw and show one frame of the app's window (1024 x 768 points
// at 2 pixels per point, a 2048 x 1536 window) through WindowHost::drawFrame (layout, the tree walk,
// Cairo into the window's pixels over the dirty rectangles, SDL's present):
//  - a list screen like the display list (navigation bar, a table of rows with an icon, a name and an
//    address), once scrolled (nearly the whole window changes) and once with one row's name changed;
//  - a screen showing a 1080p video view filling the window (its read-back picture is 2048 x 1536 and
//    changes every frame) under a small overlay;
// beside the floor: Cairo painting one full-window image into the window's pixels (and, for the video
// frame, the part of it spent turning the picture into a Cairo surface).
// SDL's offscreen driver unless SDL_VIDEODRIVER says otherwise (x11 under Xvfb measures the real
// present: XShmPutImage).
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/graphics/ImageContext.h"
#include "platform/host/WindowHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

using namespace platform::ui;
using platform::graphics::Color;
using platform::graphics::Image;
using platform::graphics::ImagePtr;
using platform::graphics::Rect;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kScale = 2.0;

ImagePtr solid(double width, double height, Color color, double scale) {
    platform::graphics::ImageContext ctx({width, height}, scale);
    platform::graphics::fillRect(ctx.cairo(), {0, 0, width, height}, color);
    cairo_set_source_rgb(ctx.cairo(), 1, 1, 1);
    cairo_arc(ctx.cairo(), width / 2, height / 2, std::min(width, height) / 3, 0, 6.3);
    cairo_fill(ctx.cairo());
    return platform::graphics::makeImage(ctx.image());
}

// The window and the host, made once for the program.
struct Stage {
    std::shared_ptr<Window> window;
    std::unique_ptr<platform::host::WindowHost> host;

    static Stage& shared() {
        static Stage stage = [] {
            if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
            auto& app = Application::shared();
            app.setScreen({1024, 768}, kScale);
            Stage s;
            s.window = std::make_shared<Window>();
            s.window->makeKeyAndVisible();
            platform::host::WindowHostOptions options;
            options.scale = kScale;
            s.host = platform::host::WindowHost::open(options);
            return s;
        }();
        return stage;
    }

    void show(const std::shared_ptr<View>& screen) {
        for (const auto& sub : std::vector<std::shared_ptr<View>>(window->subviews())) sub->removeFromSuperview();
        window->addSubview(screen);
        host->drawFrame();
    }
};

struct Percentiles {
    std::vector<double> samples;
    void report(benchmark::State& state) {
        std::sort(samples.begin(), samples.end());
        auto at = [&](double p) {
            if (samples.empty()) return 0.0;
            return samples[std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())))];
        };
        state.counters["p50_ms"] = at(0.50);
        state.counters["p99_ms"] = at(0.99);
    }
};

// Times one drawn frame after `change` made something to draw.
template <class Change>
void timeFrames(benchmark::State& state, Change change) {
    Stage& stage = Stage::shared();
    if (!stage.host) {
        state.SkipWithError("no window: SDL has no video driver here");
        return;
    }
    Percentiles p;
    for (auto _ : state) {
        change();
        const auto start = Clock::now();
        stage.host->drawFrame();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        p.samples.push_back(seconds * 1000);
    }
    p.report(state);
}

// Rows of a display list: an icon, a name and an address.
class ListRows : public TableViewDataSource {
public:
    ListRows() : icon_(solid(48, 48, Color{0.2, 0.5, 0.9, 1}, kScale)) {}
    long numberOfRows(TableView&, long) override { return 200; }
    std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& path) override {
        auto cell = table.dequeueReusableCell("row");
        if (!cell) cell = std::make_shared<TableViewCell>("row");
        cell->textLabel()->setText((path.row == 3 ? renamed : std::string("Classroom display ")) +
                                   std::to_string(path.row));
        cell->textLabel()->setFont(Font::system(20));
        cell->imageView()->setImage(icon_);
        cell->setBackgroundColor(path.row % 2 ? Color::white() : Color{0.95, 0.95, 0.97, 1});
        return cell;
    }
    std::string renamed = "Renamed display ";

private:
    ImagePtr icon_;
};

struct ListScreen {
    std::shared_ptr<View> root = std::make_shared<View>(Rect{0, 0, 1024, 768});
    std::shared_ptr<TableView> table = std::make_shared<TableView>(Rect{0, 64, 1024, 704});
    std::shared_ptr<ListRows> rows = std::make_shared<ListRows>();

    ListScreen() {
        root->setBackgroundColor(Color::pattern(solid(16, 16, Color{0.1, 0.15, 0.3, 1}, kScale)));
        auto bar = std::make_shared<View>(Rect{0, 0, 1024, 64});
        bar->setBackgroundColor(Color{0.05, 0.1, 0.2, 1});
        auto title = std::make_shared<Label>(Rect{312, 20, 400, 30});
        title->setText("Displays");
        title->setTextColor(Color::white());
        title->setTextAlignment(TextAlignment::Center);
        bar->addSubview(title);
        root->addSubview(bar);
        table->setRowHeight(80);
        table->setClipsToBounds(true);
        table->setDataSource(rows);
        root->addSubview(table);
        table->reloadData();
    }
};

void BM_FloorCairoPaintsTheFullWindowImage(benchmark::State& state) {
    const int width = static_cast<int>(1024 * kScale), height = static_cast<int>(768 * kScale);
    cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* fill = cairo_create(picture);
    cairo_set_source_rgb(fill, 0.3, 0.4, 0.5);
    cairo_paint(fill);
    cairo_destroy(fill);
    Percentiles p;
    for (auto _ : state) {
        const auto start = Clock::now();
        cairo_t* cr = cairo_create(window);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(window);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        p.samples.push_back(seconds * 1000);
    }
    p.report(state);
    cairo_surface_destroy(picture);
    cairo_surface_destroy(window);
}

void BM_ListScrolled(benchmark::State& state) {
    ListScreen screen;
    Stage::shared().show(screen.root);
    double offset = 0;
    timeFrames(state, [&] {
        offset = offset >= 4000 ? 0 : offset + 7;
        screen.table->setContentOffset({0, offset});
    });
}

void BM_ListOneRowRenamed(benchmark::State& state) {
    ListScreen screen;
    Stage::shared().show(screen.root);
    int round = 0;
    timeFrames(state, [&] {
        screen.rows->renamed = "Renamed display " + std::to_string(++round) + " / ";
        screen.table->reloadRows({{0, 3}});
    });
}

// What a video view hands the tree: its last read-back picture, a new one per video frame.
class VideoView : public View {
public:
    using View::View;
    ImagePtr picture;
    ImagePtr contentImage() const override { return picture; }
};

// Where most of a video frame goes: the picture (RGBA bytes) turned into a Cairo surface to paint.
void BM_VideoPictureIntoCairoSurface(benchmark::State& state) {
    const ImagePtr picture = solid(1024, 768, Color{0.2, 0.3, 0.4, 1}, kScale);
    Percentiles p;
    for (auto _ : state) {
        const auto start = Clock::now();
        cairo_surface_t* surface = picture->createSurface();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cairo_surface_destroy(surface);
        state.SetIterationTime(seconds);
        p.samples.push_back(seconds * 1000);
    }
    p.report(state);
}

void BM_VideoFrame1080p(benchmark::State& state) {
    auto root = std::make_shared<View>(Rect{0, 0, 1024, 768});
    root->setBackgroundColor(Color::black());
    auto video = std::make_shared<VideoView>(Rect{0, 0, 1024, 768});
    root->addSubview(video);
    auto dot = std::make_shared<View>(Rect{980, 236, 44, 44});  // the control menu's dot over it
    dot->setBackgroundColor(Color{1, 1, 1, 0.6});
    root->addSubview(dot);
    // Two pictures of the view's backing size (the 1080p frame fitted into it), alternating.
    const ImagePtr frames[2] = {solid(1024, 768, Color{0.2, 0.3, 0.4, 1}, kScale),
                                solid(1024, 768, Color{0.4, 0.3, 0.2, 1}, kScale)};
    Stage::shared().show(root);
    int n = 0;
    timeFrames(state, [&] {
        video->picture = frames[++n % 2];
        video->setNeedsDisplay();
    });
}

}  // namespace

BENCHMARK(BM_FloorCairoPaintsTheFullWindowImage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);
BENCHMARK(BM_ListScrolled)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);
BENCHMARK(BM_ListOneRowRenamed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);
BENCHMARK(BM_VideoPictureIntoCairoSurface)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);
BENCHMARK(BM_VideoFrame1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);

BENCHMARK_MAIN();
