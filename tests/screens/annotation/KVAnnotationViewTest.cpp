#include <thread>

#include "AnnotationTestSupport.h"
#include "screens/annotation/KVAnnotationView.h"

using namespace annotationtest;

namespace {

class AnnotationViewTest : public AnnotationTest {
protected:
    std::shared_ptr<KVAnnotationView> makeLayer(const Rect& frame) {
        return std::make_shared<KVAnnotationView>(frame, manager);
    }
    // One user stroke through the points.
    static void stroke(KVAnnotationView& layer, const std::vector<Point>& points) {
        layer.drawDownEventAtPoint(points.front());
        for (size_t i = 1; i + 1 < points.size(); ++i) layer.drawMoveEventAtPoint(points[i]);
        layer.drawUpEventAtPoint(points.back());
    }
};

std::string penColour(const char* via, const char* r, const char* g, const char* b) {
    return std::string(via) + " " + nlohmann::json{{"act", 6}, {"cmd", 2}, {"r", r}, {"g", g}, {"b", b}}.dump();
}
std::string eraser(const char* via, const char* state) {
    return std::string(via) + " " + nlohmann::json{{"act", 6}, {"cmd", 3}, {"state", state}}.dump();
}
std::string width(int w) { return "udp " + nlohmann::json{{"act", 6}, {"cmd", 4}, {"width", w}}.dump(); }

}  // namespace

// The pen paints its colour along the stroke, the eraser clears what it covers, and a tap leaves a dot.
TEST_F(AnnotationViewTest, PenPaintsEraserClearsAndATapLeavesADot) {
    auto layer = makeLayer({0, 0, 200, 100});
    layer->setPenColor(Color::blue());
    stroke(*layer, {{20, 50}, {60, 50}, {100, 50}, {140, 50}, {180, 50}});
    Image ink = layer->bitmapImage();
    ASSERT_EQ(ink.width(), 200);
    for (int x : {40, 80, 120, 160, 180}) EXPECT_EQ(ink.pixel(x, 50), (std::array<uint8_t, 4>{0, 0, 255, 255})) << x;
    EXPECT_EQ(alphaAt(ink, 100, 53), 255) << "the pen is 8 points wide";
    EXPECT_EQ(alphaAt(ink, 100, 55), 0);
    EXPECT_EQ(alphaAt(ink, 10, 50), 0) << "the round cap ends 4 points before the first sample";

    layer->setEraserMode(true);
    stroke(*layer, {{100, 0}, {100, 30}, {100, 60}, {100, 99}});
    ink = layer->bitmapImage();
    for (int x : {80, 100, 120}) EXPECT_EQ(alphaAt(ink, x, 50), 0) << "erased within 22.5 points: " << x;
    EXPECT_EQ(alphaAt(ink, 60, 50), 255) << "kept beyond the eraser's reach";

    layer->setPenColor(Color::green());
    stroke(*layer, {{170, 80}, {170, 80}});
    ink = layer->bitmapImage();
    EXPECT_EQ(ink.pixel(170, 80), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_GT(alphaAt(ink, 173, 80), 0);
    EXPECT_EQ(alphaAt(ink, 176, 80), 0);
}

// The bitmap follows the frame's size (compared before it is cut to whole pixels); a remade bitmap is
// clear and keeps the tool's drawing mode.
TEST_F(AnnotationViewTest, BitmapFollowsTheFrameSize) {
    auto layer = makeLayer({0, 0, 320, 240});
    stroke(*layer, {{10, 10}, {100, 100}, {200, 100}});
    ASSERT_TRUE(hasInk(layer->bitmapImage()));

    layer->setFrame({0, 0, 320.7, 240});
    Image ink = layer->bitmapImage();
    EXPECT_EQ(ink.width(), 320);
    EXPECT_EQ(ink.height(), 240);
    EXPECT_FALSE(hasInk(ink));
    EXPECT_EQ(layer->preFrameSize(), (Size{320.7, 240}));

    stroke(*layer, {{10, 10}, {100, 100}, {200, 100}});
    layer->setFrame({50, 50, 320.7, 240});  // moved, same size
    EXPECT_TRUE(hasInk(layer->bitmapImage()));

    // The eraser stays the eraser on a new bitmap: a stroke there paints nothing.
    layer->setEraserMode(true);
    layer->setFrame({0, 0, 300, 200});
    stroke(*layer, {{10, 10}, {100, 100}, {200, 100}});
    EXPECT_FALSE(hasInk(layer->bitmapImage()));

    // No size, no bitmap: strokes do nothing; a size makes one again.
    layer->setFrame({0, 0, 0.5, 200});
    EXPECT_FALSE(layer->hasBitmap());
    stroke(*layer, {{0, 0}, {10, 10}, {20, 20}});
    EXPECT_NO_THROW(window->render());
    layer->setFrame({0, 0, 40, 40});
    EXPECT_TRUE(layer->hasBitmap());
}

// Adding clears the ink and hands the control delegate to the screen; removing sends exit, takes the
// delegate back and clears the ink, so adding again shows none of the old ink.
TEST_F(AnnotationViewTest, AddAndRemoveClearTheInkAndHandTheControlDelegate) {
    auto layer = makeLayer({0, 0, 300, 200});
    auto below = std::make_shared<platform::ui::View>(Rect{0, 0, 10, 10});
    window->addSubview(below);
    stroke(*layer, {{10, 10}, {100, 100}, {200, 100}});
    auto delegate = std::make_shared<RecordingControlDelegate>();

    layer->addToView(*window, delegate);
    EXPECT_EQ(manager->controlDelegate(), delegate);
    EXPECT_EQ(window->subviews().back(), layer) << "the layer goes on top";
    EXPECT_FALSE(hasInk(layer->bitmapImage()));

    stroke(*layer, {{10, 10}, {100, 100}, {200, 100}});
    const size_t before = 4;  // each stroke re-sent the eraser and its width
    penMessages(before);
    layer->remove();
    EXPECT_EQ(manager->controlDelegate(), nullptr);
    EXPECT_EQ(layer->superview(), nullptr);
    EXPECT_FALSE(hasInk(layer->bitmapImage()));
    EXPECT_EQ(penMessages(before + 1, before), (std::vector<std::string>{"tcp {\"act\":6,\"cmd\":1}"}));

    layer->addToView(*window, delegate);
    EXPECT_FALSE(hasInk(layer->bitmapImage()));
    EXPECT_FALSE(hasInk(window->render(1.0).cropped(Rect(0, 0, 300, 200))));
}

// What each pen choice sends, in the order the display receives it.
TEST_F(AnnotationViewTest, PenChoicesReachTheDisplay) {
    auto layer = makeLayer({0, 0, 300, 200});
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> sent;
    };
    const std::vector<Step> steps = {
        {"a stroke before any colour re-sends the eraser",
         [&] {
             layer->drawDownEventAtPoint({5, 5});
         },
         {eraser("udp", "on"), width(50)}},
        {"red",
         [&] { layer->setPenColor(Color::red()); },
         {penColour("udp", "255.000000", "0.000000", "0.000000"), width(8),
          penColour("tcp", "255.000000", "0.000000", "0.000000"), width(8)}},
        {"a stroke re-sends the colour",
         [&] {
             layer->drawDownEventAtPoint({5, 5});
         },
         {penColour("udp", "255.000000", "0.000000", "0.000000"), width(8)}},
        {"the eraser", [&] { layer->setEraserMode(true); }, {eraser("tcp", "on"), width(50)}},
        {"a stroke with the eraser",
         [&] {
             layer->drawDownEventAtPoint({5, 5});
         },
         {eraser("udp", "on"), width(50)}},
        {"a colour while erasing",
         [&] { layer->setPenColor(Color(0, 0.5, 1)); },
         {eraser("tcp", "off"), width(50), penColour("udp", "0.000000", "127.500000", "255.000000"), width(8),
          penColour("tcp", "0.000000", "127.500000", "255.000000"), width(8)}},
    };
    size_t seen = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(penMessages(seen + step.sent.size(), seen), step.sent);
        seen += step.sent.size();
    }
    EXPECT_FALSE(layer->inEraserMode());
    EXPECT_EQ(layer->currentColor(), Color(0, 0.5, 1));
    EXPECT_EQ(layer->serverPencil().pencilColor(), Color(0, 0.5, 1));
}

// The width scale reaches both pencils; from another thread it is applied on the main thread.
TEST_F(AnnotationViewTest, PenWidthScaleChangesOnTheMainThread) {
    auto layer = makeLayer({0, 0, 300, 200});
    layer->setPenWidthScale(0.5f);
    EXPECT_EQ(layer->pencil().lineWidth(), 4.0);
    EXPECT_EQ(layer->serverPencil().eraserWidth(), 22.5);

    std::thread other([&] { layer->setPenWidthScale(0.25f); });
    other.join();
    EXPECT_EQ(layer->pencil().lineWidth(), 4.0) << "not yet: the change waits for the main thread";
    EXPECT_TRUE(runUntil([&] { return layer->pencil().lineWidth() == 2.0; }));
    EXPECT_EQ(layer->serverPencil().lineWidth(), 2.0);
}

// A finger move has only its segment drawn again, where the layer is in the window.
TEST_F(AnnotationViewTest, AFingerMoveRedrawsOnlyItsSegment) {
    auto layer = makeLayer({0, 0, 600, 400});
    layer->addToView(*window, std::make_shared<RecordingControlDelegate>());
    layer->setFrame({100, 50, 600, 400});
    layer->drawDownEventAtPoint({300, 200});
    window->render(1.0);
    ASSERT_FALSE(window->needsRedraw());

    layer->drawMoveEventAtPoint({330, 200});
    const Rect dirty = window->dirtyRegion().boundingBox();
    EXPECT_FALSE(window->dirtyRegion().isWhole());
    EXPECT_TRUE(dirty.contains(Rect(400 - 4, 250 - 4, 20 + 8, 8))) << dirty.toString();
    EXPECT_LT(dirty.size.width, 40);
    EXPECT_LT(dirty.size.height, 20);
    // What is drawn again shows the new ink.
    const Image shown = window->render(1.0);
    EXPECT_EQ(shown.pixel(410, 250), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}
