// Annotation layer measurements, on a layer the size of the tablet's screen (1024 × 768 points):
//  - one finger move: the pencil's new segment painted into the ink bitmap;
//  - one redraw of the layer with ink into the window's canvas at scale 2 (what the window host adds
//    over the video per picture), against a plain Cairo paint of a surface with the same pixels;
//  - the redraw a finger move asks for: the layer clipped to its new segment;
//  - the same redraw of a layer without ink.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>

#include "platform/graphics/ImageContext.h"
#include "screens/annotation/KVAnnotationView.h"

namespace {

using platform::graphics::Point;
using platform::graphics::Rect;

Point onCircle(int64_t i) {
    const double a = static_cast<double>(i % 360) * M_PI / 180;
    return {512 + 300 * std::cos(a), 384 + 300 * std::sin(a)};
}

void BM_FingerMoveSegment(benchmark::State& state) {
    auto layer = std::make_shared<KVAnnotationView>(Rect(0, 0, 1024, 768));
    layer->drawServerDownEventAtPoint(onCircle(0));
    int64_t i = 1;
    for (auto _ : state) layer->drawServerMoveEventAtPoint(onCircle(i++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FingerMoveSegment);

std::shared_ptr<KVAnnotationView> layerWithACircle() {
    auto layer = std::make_shared<KVAnnotationView>(Rect(0, 0, 1024, 768));
    layer->drawServerDownEventAtPoint(onCircle(0));
    for (int i = 1; i < 360; ++i) layer->drawServerMoveEventAtPoint(onCircle(i));
    return layer;
}

void redraw(benchmark::State& state, KVAnnotationView& layer) {
    platform::graphics::ImageContext canvas({1024, 768}, 2.0);
    for (auto _ : state) {
        cairo_save(canvas.cairo());
        layer.draw(canvas.cairo(), layer.bounds());
        cairo_restore(canvas.cairo());
    }
}

void BM_LayerRedrawAt2x(benchmark::State& state) { redraw(state, *layerWithACircle()); }
BENCHMARK(BM_LayerRedrawAt2x);

// What a finger move has drawn again: the layer clipped to the box of its new segment.
void BM_FingerMoveRedrawAt2x(benchmark::State& state) {
    auto layer = layerWithACircle();
    const Rect segment = layer->serverPencil().bounds().insetBy(-6, -6);
    platform::graphics::ImageContext canvas({1024, 768}, 2.0);
    for (auto _ : state) {
        cairo_save(canvas.cairo());
        cairo_rectangle(canvas.cairo(), segment.origin.x, segment.origin.y, segment.size.width, segment.size.height);
        cairo_clip(canvas.cairo());
        layer->draw(canvas.cairo(), layer->bounds());
        cairo_restore(canvas.cairo());
    }
}
BENCHMARK(BM_FingerMoveRedrawAt2x);

void BM_BlankLayerRedrawAt2x(benchmark::State& state) {
    redraw(state, *std::make_shared<KVAnnotationView>(Rect(0, 0, 1024, 768)));
}
BENCHMARK(BM_BlankLayerRedrawAt2x);

void BM_PlainSurfacePaintAt2x(benchmark::State& state) {
    const platform::graphics::Image ink = layerWithACircle()->bitmapImage();
    cairo_surface_t* surface = ink.createSurface();
    platform::graphics::ImageContext canvas({1024, 768}, 2.0);
    for (auto _ : state) {
        cairo_save(canvas.cairo());
        cairo_set_source_surface(canvas.cairo(), surface, 0, 0);
        cairo_paint(canvas.cairo());
        cairo_restore(canvas.cairo());
    }
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_PlainSurfacePaintAt2x);

}  // namespace

BENCHMARK_MAIN();
