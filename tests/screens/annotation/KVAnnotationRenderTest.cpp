#include <cairo.h>

#include <cmath>

#include "AnnotationTestSupport.h"
#include "platform/graphics/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "screens/annotation/KVLaserpenView.h"
#include "screens/annotation/KVLocalAnnotationView.h"
#include "screens/annotation/KVPPTAnnotationView.h"

using namespace annotationtest;

namespace {

// A stand-in for the display's desktop or a slide: a soft background with a title bar and a few panels.
platform::graphics::ImagePtr pictureOf(Size size, Color background, Color accent) {
    platform::graphics::ImageContext ctx(size, 1.0, true);
    cairo_t* cr = ctx.cairo();
    platform::graphics::fillRect(cr, Rect({0, 0}, size), background);
    platform::graphics::fillRect(cr, Rect(0, 0, size.width, size.height * 0.08), accent);
    for (int i = 0; i < 3; ++i) {
        platform::graphics::fillRect(
            cr, Rect(size.width * (0.06 + 0.31 * i), size.height * 0.2, size.width * 0.26, size.height * 0.6),
            Color::white(0.97, 1));
    }
    return platform::graphics::makeImage(ctx.image());
}

class AnnotationRenderTest : public AnnotationTest {
protected:
    void SetUp() override {
        AnnotationTest::SetUp();
        platform::ui::Application::shared().setScreen({1024, 768}, 2.0);
        window->setBackgroundColor(Color::black());
    }
    // A finger along a path of points.
    void drag(const std::vector<Point>& points) {
        input->down(1, points.front());
        for (size_t i = 1; i < points.size(); ++i) input->move(1, points[i]);
        input->up(1, points.back());
    }
    static std::vector<Point> wave(Point from, double length, double amplitude, int steps) {
        std::vector<Point> points;
        for (int i = 0; i <= steps; ++i) {
            const double t = static_cast<double>(i) / steps;
            points.push_back({from.x + length * t, from.y + amplitude * std::sin(t * 2 * M_PI)});
        }
        return points;
    }
};

}  // namespace

// The mirroring screen: a 1280 × 720 picture in a 1024 × 768 view, the user's red wave (which leaves
// the picture at the bottom and comes back), the display's blue circle, and an erased gap.
TEST_F(AnnotationRenderTest, ScreenLayerWithStrokes) {
    const Size resolution{1280, 720};
    setResolution(resolution);
    auto picture = std::make_shared<platform::ui::ImageView>(pictureOf(resolution, Color::rgb255(52, 101, 164), Color::rgb255(32, 74, 135)));
    picture->setFrame({0, 0, 1024, 768});
    picture->setContentMode(platform::ui::ContentMode::AspectFit);
    window->addSubview(picture);
    auto renderer = std::make_shared<GeometryRendering>(Size{1024, 768}, resolution);
    auto layer = KVLocalAnnotationView::create({0, 0, 1024, 768}, {manager, app->nodeManager, renderer});
    layer->addToView(*window, std::make_shared<RecordingControlDelegate>());

    layer->setPenColor(Color::red());
    drag(wave({80, 300}, 860, 320, 60));  // dips below the picture (which ends at y = 672) and returns
    layer->setPenColor(Color::blue());
    const int points = 48;
    for (int i = 0; i <= points; ++i) {
        const double a = 2 * M_PI * i / points;
        const auto x = static_cast<uint16_t>(32767 + 12000 * std::cos(a));
        const auto y = static_cast<uint16_t>(32767 + 21000 * std::sin(a));
        ASSERT_TRUE(engines->sendStroke(i == 0 ? 0xD1 : i == points ? 0xD3 : 0xD2, x, y));
    }
    ASSERT_TRUE(runUntil([&] { return alphaAt(layer->bitmapImage(), 512 + 187, 384) != 0; }));
    // The circle's leftmost point: 20767 of 65535 across the picture's 1280 pixels, 0.8 points each.
    const Point circleLeft{20767.0 / 65535 * 1280 * 0.8, 384};
    EXPECT_GT(alphaAt(layer->bitmapImage(), circleLeft.x, circleLeft.y), 0);
    layer->setEraserMode(true);
    drag({{100, 384}, {300, 384}, {500, 384}, {700, 384}, {900, 384}});

    const Image shown = window->render();
    ASSERT_TRUE(shown.writePNG(picturePath("annotation-screen-layer")));
    const Image ink = layer->bitmapImage();
    EXPECT_EQ(alphaAt(ink, circleLeft.x, circleLeft.y), 0) << "erased";
    EXPECT_GT(alphaAt(ink, circleLeft.x, circleLeft.y - 30), 0) << "beyond the eraser's 18 points";
    EXPECT_GT(alphaAt(ink, 80, 300), 0) << "the wave starts";
    EXPECT_EQ(inkBounds(ink).minY() >= 96 - 4 && inkBounds(ink).maxY() <= 672 + 4, true)
        << "no ink above or below the picture: " << inkBounds(ink).toString();
}

// The slide-show screen: a slide with the user's strokes and the display's, a laser view on top.
TEST_F(AnnotationRenderTest, SlideLayerWithStrokes) {
    auto slideImage = std::make_shared<platform::ui::ImageView>(
        pictureOf({800, 600}, Color::rgb255(246, 245, 244), Color::rgb255(192, 28, 40)));
    slideImage->setFrame({112, 84, 800, 600});
    window->addSubview(slideImage);
    auto slide = KVPPTAnnotationView::create({112, 84, 800, 600}, manager);
    slide->addToView(*window, std::make_shared<RecordingControlDelegate>());
    slide->setPenColor(Color::rgb255(38, 162, 105));
    drag(wave({200, 400}, 600, 120, 40));
    // The display underlines the title.
    ASSERT_TRUE(engines->sendStroke(0xD1, 6000, 9000));
    ASSERT_TRUE(engines->sendStroke(0xD2, 30000, 9500));
    ASSERT_TRUE(engines->sendStroke(0xD3, 59000, 9000));
    ASSERT_TRUE(runUntil([&] { return alphaAt(slide->bitmapImage(), 700, 84) != 0; }));
    auto laser = std::make_shared<KVLaserpenView>(Rect{112, 84, 800, 600}, manager);
    window->addSubview(laser);

    const Image shown = window->render();
    ASSERT_TRUE(shown.writePNG(picturePath("annotation-slide-layer")));
    EXPECT_EQ(shown.pixel(2 * 112 - 4, 2 * 400), (std::array<uint8_t, 4>{0, 0, 0, 255})) << "nothing left of the slide";
    EXPECT_GT(alphaAt(slide->bitmapImage(), 88, 316), 0);
}
