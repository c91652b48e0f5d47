// Text: one row label of the display list (a 1 KiB name in mixed scripts: Chinese, Arabic, emoji,
// Thai, Devanagari, Latin and bytes that are not UTF-8) laid out cold and from the cache, and drawn at
// scale 2, beside Cairo's own toy text drawing the same string (one font, no shaping, no fallback).
// Then whole frames of a 1,000-row table of such names scrolling, beside the floor: Cairo painting one
// full-window image.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>
#include <vector>

#include "platform/graphics/ImageContext.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/MixedScriptNames.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Window.h"

namespace {

using namespace platform::ui;
using platform::graphics::ImageContext;
using platform::graphics::Rect;
using uitest::mixedScriptName;
using uitest::NameListSource;

constexpr double kRowWidth = 480;
constexpr double kRowHeight = 44;
constexpr double kScale = 2;

const Font kFont = Font::system(17);

void BM_LayoutRowCold(benchmark::State& state) {
    static int i = 0;  // across repetitions too: every name is new
    const auto bytes = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // A name not seen before: shaped, broken and cut with an ellipsis.
        state.PauseTiming();
        const std::string name = mixedScriptName(100000 + i++, bytes);
        state.ResumeTiming();
        const TextLayout layout = TextLayout::make(name, kFont, kRowWidth, 1);
        benchmark::DoNotOptimize(layout.size());
    }
}
// 1 KiB, and a hostile 64 KiB (only what one line can show is shaped).
BENCHMARK(BM_LayoutRowCold)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_LayoutRowCached(benchmark::State& state) {
    const std::string name = mixedScriptName(7);
    TextLayout::make(name, kFont, kRowWidth, 1);
    for (auto _ : state) benchmark::DoNotOptimize(TextLayout::make(name, kFont, kRowWidth, 1).size());
}
BENCHMARK(BM_LayoutRowCached)->Unit(benchmark::kMicrosecond);

void BM_DrawRowCached(benchmark::State& state) {
    ImageContext ctx({kRowWidth, kRowHeight}, kScale);
    auto label = std::make_shared<Label>(Rect{0, 0, kRowWidth, kRowHeight});
    label->setText(mixedScriptName(7));
    for (auto _ : state) label->draw(ctx.cairo(), label->bounds());
}
BENCHMARK(BM_DrawRowCached)->Unit(benchmark::kMicrosecond);

// The reference: the same string through Cairo's toy API in one font (characters it lacks are drawn
// as nothing or boxes): the least that drawing the text can cost.
void BM_DrawRowCairoToyText(benchmark::State& state) {
    ImageContext ctx({kRowWidth, kRowHeight}, kScale);
    cairo_t* cr = ctx.cairo();
    const std::string name = mixedScriptName(7);
    std::string valid;  // the toy API refuses bytes that are not UTF-8
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\xff' || name[i] == '\xfe') continue;
        valid += name[i];
    }
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 17);
    for (auto _ : state) {
        cairo_move_to(cr, 0, 28);
        cairo_show_text(cr, valid.c_str());
    }
}
BENCHMARK(BM_DrawRowCairoToyText)->Unit(benchmark::kMicrosecond);

// One frame of the list scrolling by `state.range(0)` points a frame (laid out and drawn at scale 2 into
// a full-window canvas kept from frame to frame, as a window host keeps its own), from top to bottom and
// back.
void BM_TableScrollFrame(benchmark::State& state) {
    Application::shared().setScreen({1024, 768}, kScale);
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    auto names = std::make_shared<NameListSource>();
    for (int i = 0; i < 1000; ++i) names->names.push_back(mixedScriptName(i));
    auto table = std::make_shared<TableView>(Rect{0, 0, 1024, 768});
    table->setDataSource(names);
    window->addSubview(table);
    window->layoutPass();
    const double step = static_cast<double>(state.range(0));
    const double bottom = 1000 * kRowHeight - 768;
    double offset = 0, direction = 1;
    ImageContext canvas({1024, 768}, kScale, true);
    for (auto _ : state) {
        offset += direction * step;
        if (offset > bottom || offset < 0) {
            direction = -direction;
            offset += 2 * direction * step;
        }
        table->setContentOffset({0, offset});
        window->layoutPass();
        Renderer::drawSubtree(canvas.cairo(), *table);
    }
    state.SetLabel("1024x768 pt at 2x");
}
BENCHMARK(BM_TableScrollFrame)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

// The floor: Cairo painting the same full-window canvas.
void BM_FullWindowPaint(benchmark::State& state) {
    ImageContext canvas({1024, 768}, kScale, true);
    for (auto _ : state) {
        cairo_set_source_rgb(canvas.cairo(), 1, 1, 1);
        cairo_paint(canvas.cairo());
    }
}
BENCHMARK(BM_FullWindowPaint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
