#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "ViewTestSupport.h"
#include "mirroring/KVMirroringView.h"
#include "mirroring/KVVideoFrame.h"
#include "mirroring/KVVideoRenderer.h"
#include "platform/foundation/RunLoop.h"

using kvtest::Rgb;
using kvtest::StreamGenerator;
using platform::graphics::Point;
using namespace std::chrono_literals;

using namespace viewtest;

TEST(KVMirroringView, DrawsTheFrameLetterboxedWithItsColoursInPlace) {
    SKIP_WITHOUT_GL();
    // 200 x 150 pixels; a 160 x 60 picture fits at k = 1.25: 200 x 75 with bands of 37.5 above and below.
    auto view = KVMirroringView::create({0, 0, 200, 150}, 1.0);
    ASSERT_TRUE(view->isSetUp()) << view->setupError();
    EXPECT_EQ(view->backingWidth(), 200);
    EXPECT_EQ(view->backingHeight(), 150);
    const ColourFn colour = [](int x, int y) { return quadrants(160, 60, x, y); };
    view->render(makeFrame(160, 60, colour));
    EXPECT_EQ(view->drawnFrameCount(), 1u);

    auto image = view->presentedImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 200);
    EXPECT_EQ(image->height(), 150);
    EXPECT_TRUE(near(image->pixel(100, 10), {0, 0, 0}, 0));                       // band above
    EXPECT_TRUE(near(image->pixel(100, 140), {0, 0, 0}, 0));                      // band below
    EXPECT_TRUE(near(image->pixel(50, 56), StreamGenerator::quadrantColour(0)));  // top-left, at the top
    EXPECT_TRUE(near(image->pixel(150, 56), StreamGenerator::quadrantColour(1)));
    EXPECT_TRUE(near(image->pixel(50, 94), StreamGenerator::quadrantColour(2)));
    EXPECT_TRUE(near(image->pixel(150, 94), StreamGenerator::quadrantColour(3)));
    expectDrawnAsGeometrySays(*view, 160, 60, colour);
}

TEST(KVMirroringView, ZoomAndPanAreSeenWithTheNextFrame) {
    SKIP_WITHOUT_GL();
    using Conversion = KVMirroringView::Conversion;
    for (const Conversion conversion : {Conversion::shader, Conversion::cpu}) {
        SCOPED_TRACE(conversion == Conversion::cpu ? "cpu" : "shader");
        auto view = KVMirroringView::create({0, 0, 160, 120}, 2.0, conversion);  // 320 x 240 pixels
        ASSERT_TRUE(view->isSetUp()) << view->setupError();
        EXPECT_EQ(view->backingWidth(), 320);
        // A picture with a grid of colours, so that position errors show.
        const ColourFn colour = [](int x, int y) {
            return StreamGenerator::quadrantColour((x / 40 + y / 30) % 4);
        };
        struct Step {
            double scale;
            Point offset;
        };
        for (const Step& step : {Step{1.0, {0, 0}}, Step{2.0, {0, 0}}, Step{2.0, {0.5, -0.25}},
                                 Step{2.5, {-1, 1}}, Step{1.5, {0.2, 0.1}}}) {
            SCOPED_TRACE("scale " + std::to_string(step.scale));
            view->setScale(step.scale);
            view->setOffset(step.offset);
            view->render(makeFrame(320, 120, colour));
            auto image = view->presentedImage();
            ASSERT_TRUE(image);
            EXPECT_EQ(image->scale(), 2.0);
            expectDrawnAsGeometrySays(*view, 320, 120, colour);
        }
        // The offset stays within its limits: at scale 2.5 the picture keeps the view covered sideways.
        view->setScale(2.5);
        view->setOffset({-1, 1});
        const auto limits = view->geometry().constrainedOffset({-1, 1});
        EXPECT_DOUBLE_EQ(view->offset().x, limits.x);
        EXPECT_DOUBLE_EQ(view->offset().y, limits.y);
    }
}

TEST(KVMirroringView, LayoutResizesTheBackingWithoutRedrawing) {
    SKIP_WITHOUT_GL();
    auto view = KVMirroringView::create({0, 0, 64, 48}, 1.0);
    ASSERT_TRUE(view->isSetUp()) << view->setupError();
    view->render(makeFrame(64, 48, [](int x, int y) { return quadrants(64, 48, x, y); }));
    auto before = view->presentedImage();
    ASSERT_TRUE(before);
    view->setFrame({0, 0, 100, 40});
    view->layoutIfNeeded();
    EXPECT_EQ(view->backingWidth(), 100);
    EXPECT_EQ(view->backingHeight(), 40);
    EXPECT_EQ(view->presentedImage(), before);  // nothing drawn until the next frame
    view->render(makeFrame(64, 48, [](int x, int y) { return quadrants(64, 48, x, y); }));
    EXPECT_EQ(view->presentedImage()->width(), 100);
}

TEST(KVMirroringView, TheViewTreeShowsTheLastPresentedPicture) {
    SKIP_WITHOUT_GL();
    auto view = KVMirroringView::create({0, 0, 80, 60}, 1.0);
    ASSERT_TRUE(view->isSetUp()) << view->setupError();
    EXPECT_EQ(view->contentImage(), nullptr);
    view->render(makeFrame(80, 60, [](int x, int y) { return quadrants(80, 60, x, y); }));
    EXPECT_EQ(view->contentImage(), view->presentedImage());
    view->clearNeedsDisplay();
    // The redraw request comes through the main run loop.
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return view->needsDisplay(); }, 10s));
    const auto snapshot = view->snapshot(1.0);
    EXPECT_TRUE(near(snapshot.pixel(20, 15), StreamGenerator::quadrantColour(0)));
    EXPECT_TRUE(near(snapshot.pixel(60, 45), StreamGenerator::quadrantColour(3)));
}

TEST(KVMirroringView, OddAndMalformedFramesDoNotStopTheView) {
    SKIP_WITHOUT_GL();
    auto view = KVMirroringView::create({0, 0, 40, 40}, 1.0);
    ASSERT_TRUE(view->isSetUp()) << view->setupError();
    // An odd size: chroma planes of (w / 2) x (h / 2), as the decoder packs them.
    view->render(makeFrame(5, 5, [](int, int) { return Rgb{200, 40, 40}; }));
    EXPECT_EQ(view->drawnFrameCount(), 1u);
    // Planes that do not match the size are skipped.
    view->render(std::make_shared<const KVVideoFrame>(8, 8, std::vector<uint8_t>(10),
                                                      std::vector<uint8_t>(16), std::vector<uint8_t>(16)));
    view->render(nullptr);
    EXPECT_EQ(view->drawnFrameCount(), 1u);
    view->render(makeFrame(8, 8, [](int, int) { return Rgb{40, 160, 60}; }));
    EXPECT_EQ(view->drawnFrameCount(), 2u);
    EXPECT_TRUE(near(view->presentedImage()->pixel(20, 20), {40, 160, 60}));
}

// A zoom or pan that is not a finite number (std::clamp lets a NaN through) is ignored: taken, it would
// leave the picture black and put every touch at 0,0 for good.
TEST(KVMirroringView, ANonFiniteZoomOrPanIsIgnoredInsteadOfBlankingThePicture) {
    SKIP_WITHOUT_GL();
    auto view = KVMirroringView::create({0, 0, 200, 150}, 1.0);
    ASSERT_TRUE(view->isSetUp()) << view->setupError();
    auto renderer = KVVideoRenderer::create();
    renderer->setRenderingView(view);
    const ColourFn colour = [](int x, int y) { return quadrants(160, 120, x, y); };
    view->render(makeFrame(160, 120, colour));
    renderer->setScale(2.0);
    renderer->addOffset({0.1, -0.05});
    const Point offset = view->offset();
    const Point touched = renderer->pointInContentFrame({60, 50});

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double scale : {nan, inf, -inf}) renderer->setScale(scale);
    for (double factor : {nan, inf}) renderer->addScale(factor);
    for (Point bad : {Point{nan, 0}, Point{0, inf}, Point{-inf, nan}}) {
        renderer->setOffset(bad);
        renderer->addOffset(bad);
    }
    EXPECT_EQ(view->scale(), 2.0);
    EXPECT_EQ(view->offset().x, offset.x);
    EXPECT_EQ(view->offset().y, offset.y);
    const Point after = renderer->pointInContentFrame({60, 50});
    EXPECT_DOUBLE_EQ(after.x, touched.x);
    EXPECT_DOUBLE_EQ(after.y, touched.y);
    view->render(makeFrame(160, 120, colour));
    expectDrawnAsGeometrySays(*view, 160, 120, colour);
}

// The last presented picture is read under the surface's own lock: a draw in progress on the rendering
// thread (which holds the GL lock through its read-back) does not hold up the main thread that asks.
TEST(KVMirroringView, ThePresentedPictureIsReadWithoutWaitingForADrawInProgress) {
    SKIP_WITHOUT_GL();
    auto view = KVMirroringView::create({0, 0, 64, 48}, 1.0);
    ASSERT_TRUE(view->isSetUp()) << view->setupError();
    std::promise<void> inDraw;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    view->setPresentHandler([&](const KVMirroringView::ImagePtr&) {
        if (held.exchange(true)) return;
        inDraw.set_value();
        released.wait();
    });
    std::thread drawer(
        [&] { view->render(makeFrame(64, 48, [](int x, int y) { return quadrants(64, 48, x, y); })); });
    inDraw.get_future().wait();
    auto asked = std::async(std::launch::async, [&] { return view->presentedImage(); });
    const bool answered = asked.wait_for(10s) == std::future_status::ready;
    release.set_value();
    drawer.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(asked.get());
}

// A still screen keeps coming as new frames of the same picture: nothing is drawn or read back for them
// until the picture or its place changes. A presented image is never written to while it is held.
TEST(KVMirroringView, TheSamePictureAtTheSamePlaceIsNotDrawnOrReadBackAgain) {
    SKIP_WITHOUT_GL();
    auto view = KVMirroringView::create({0, 0, 200, 150}, 1.0);
    ASSERT_TRUE(view->isSetUp()) << view->setupError();
    std::atomic<int> presents{0};
    view->setPresentHandler([&](const platform::graphics::ImagePtr&) { ++presents; });
    // Stage times are told for each draw, and only for draws.
    std::atomic<int> measured{0};
    view->setDrawStagesHandler([&](const KVMirroringView::DrawStages& stages) {
        measured += stages.uploadMs >= 0 && stages.drawMs >= 0 && stages.readBackMs >= 0;
    });
    const ColourFn red = [](int, int) { return Rgb{200, 40, 40}; };
    const ColourFn green = [](int, int) { return Rgb{40, 160, 60}; };
    auto frame = makeFrame(160, 60, red);

    view->render(frame);
    const auto first = view->presentedImage();
    view->render(frame);                    // the same frame
    view->render(makeFrame(160, 60, red));  // another frame with the same picture
    EXPECT_EQ(view->drawnFrameCount(), 1u);
    EXPECT_EQ(view->unchangedFrameCount(), 2u);
    EXPECT_EQ(presents.load(), 1);
    EXPECT_EQ(view->presentedImage(), first);

    // A new picture, then a zoom with the same picture: each is drawn and read back.
    view->render(makeFrame(160, 60, green));
    view->setScale(2.0);
    view->render(makeFrame(160, 60, green));
    EXPECT_EQ(view->drawnFrameCount(), 3u);
    EXPECT_EQ(presents.load(), 3);
    EXPECT_EQ(measured.load(), 3);
    // The first image, still held here, kept its pixels through the presents after it.
    EXPECT_TRUE(near(first->pixel(100, 75), {200, 40, 40}));
    EXPECT_TRUE(near(view->presentedImage()->pixel(100, 75), {40, 160, 60}));
}

// A draw covers only the picture's rectangle, yet every pixel whose centre the picture covers shows it
// and every other pixel is black, through pictures that change size and place (each step drawn twice, in
// two colours, so that both images the view reads into in turn are checked, bars left by a larger
// picture included).
TEST(KVMirroringView, EveryPixelThePictureCoversShowsItAndTheBarsStayBlackAsTheGeometryChanges) {
    SKIP_WITHOUT_GL();
    struct Step {
        int fw, fh;
        double scale;
        Point offset;
    };
    const std::vector<Step> steps = {
        {160, 120, 1, {}},        // fills a 4:3 view
        {192, 108, 1, {}},        // 16:9: bars above and below
        {90, 160, 1, {}},         // portrait: bars left and right
        {192, 108, 2, {0.3, 0}},  // zoomed and moved: covers the view
        {192, 108, 1, {0, 0.2}},  // back, moved into the bar above
        {33, 17, 1, {}},          // odd sizes
        {640, 240, 1, {}},        // larger than the view
    };
    struct ViewSize {
        platform::graphics::Size points;
        double contentScale;
    };
    using Conversion = KVMirroringView::Conversion;
    for (const Conversion conversion : {Conversion::shader, Conversion::cpu})
        for (const ViewSize& size : {ViewSize{{160, 120}, 1.0}, ViewSize{{100, 90}, 2.0}}) {
            SCOPED_TRACE(std::string(conversion == Conversion::cpu ? "cpu: " : "shader: ") +
                         std::to_string(size.points.width) + " x " + std::to_string(size.points.height) +
                         " pt at " + std::to_string(size.contentScale));
            auto view = KVMirroringView::create({{0, 0}, size.points}, size.contentScale, conversion);
            ASSERT_TRUE(view->isSetUp()) << view->setupError();
            ASSERT_EQ(view->conversion(), conversion);
            for (const Step& step : steps) {
                SCOPED_TRACE(std::to_string(step.fw) + " x " + std::to_string(step.fh) + " at scale " +
                             std::to_string(step.scale));
                view->setScale(step.scale);
                for (const Rgb colour : {Rgb{255, 255, 255}, Rgb{120, 200, 80}}) {
                    view->render(makeFrame(step.fw, step.fh, [colour](int, int) { return colour; }));
                    view->setOffset(step.offset);  // kept within limits for this picture
                    view->render(makeFrame(step.fw, step.fh, [colour](int, int) { return colour; }));
                    const auto image = view->presentedImage();
                    ASSERT_TRUE(image);
                    const KVVideoGeometry g = view->geometry();
                    const double left = g.shownLeft() * g.backingWidth,
                                 right = left + g.shownWidth() * g.backingWidth;
                    const double top = g.shownTop() * g.backingHeight,
                                 bottom = top + g.shownHeight() * g.backingHeight;
                    // A pixel is the picture's when its centre is inside (GL's rule); those within a hair of
                    // an edge are left out.
                    const auto side = [](double centre, double from, double to) {
                        if (centre > from + 0.01 && centre < to - 0.01) return 1;
                        if (centre < from - 0.01 || centre > to + 0.01) return -1;
                        return 0;
                    };
                    int wrongInside = 0, wrongOutside = 0;
                    for (int y = 0; y < image->height(); ++y) {
                        for (int x = 0; x < image->width(); ++x) {
                            const int sx = side(x + 0.5, left, right), sy = side(y + 0.5, top, bottom);
                            if (sx > 0 && sy > 0) {
                                wrongInside += !near(image->pixel(x, y), colour, 3);
                            } else if (sx < 0 || sy < 0) {
                                wrongOutside += image->pixel(x, y) != std::array<uint8_t, 4>{0, 0, 0, 255};
                            }
                        }
                    }
                    EXPECT_EQ(wrongInside, 0);
                    EXPECT_EQ(wrongOutside, 0);
                }
            }
        }
}

// The fitted quad: the picture's corners (±hx, ±hy) as if neither zoomed nor panned, while the zoom and
// pan stay as they were and come back with the next frame. A 160 × 60 picture in 200 × 150 pixels:
// hx = 1, hy = 0.5; at scale 2 the offset keeps to (0.5, 0).
TEST(KVMirroringView, TheFittedQuadLeavesZoomAndPanOut) {
    SKIP_WITHOUT_GL();
    auto view = KVMirroringView::create({0, 0, 200, 150}, 1.0);
    ASSERT_TRUE(view->isSetUp()) << view->setupError();
    const auto frame = makeFrame(160, 60, [](int x, int y) { return quadrants(160, 60, x, y); });
    view->render(frame);
    view->setScale(2.0);
    view->setOffset({1, 1});
    const std::array<float, 8> zoomed{-1, -1, 3, -1, -1, 1, 3, 1};
    EXPECT_EQ(view->vertices(), zoomed);

    view->updateVertices_bak();
    EXPECT_EQ(view->vertices(), (std::array<float, 8>{-1, -0.5f, 1, -0.5f, -1, 0.5f, 1, 0.5f}));
    EXPECT_EQ(view->scale(), 2.0);
    EXPECT_EQ(view->offset(), (Point{0.5, 0}));

    view->render(frame);
    EXPECT_EQ(view->vertices(), zoomed);
}
