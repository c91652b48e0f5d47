#include <thread>

#include "AnnotationTestSupport.h"
#include "screens/annotation/KVLocalAnnotationView.h"
#include "screens/annotation/KVPPTAnnotationView.h"

using namespace annotationtest;

namespace {

constexpr uint8_t kDown = KVAnnotationEventScreenDown, kMove = KVAnnotationEventScreenMove,
                  kUp = KVAnnotationEventScreenUp;

// A phone-sized mirroring view of 568 × 320 points showing a display of 1220 × 800 pixels: the picture
// lies from (40, 0) to (528, 320), 0.4 points per pixel.
class LocalAnnotationTest : public AnnotationTest {
protected:
    void SetUp() override {
        AnnotationTest::SetUp();
        setResolution(kResolution);
        renderer = std::make_shared<GeometryRendering>(kViewSize, kResolution);
        layer = KVLocalAnnotationView::create({{0, 0}, kViewSize}, {manager, app->nodeManager, renderer});
    }

    void addLayer() {
        layer->addToView(*window, delegate);
        penMessages(2);  // enter and its width
    }

    // The layer point as the display's 0..65535, the way the layer works it out.
    static uint16_t wire(double pixel, double size) { return static_cast<uint16_t>(pixel / size * 65535); }

    static constexpr Size kViewSize{568, 320};
    static constexpr Size kResolution{1220, 800};
    std::shared_ptr<GeometryRendering> renderer;
    std::shared_ptr<KVLocalAnnotationView> layer;
    std::shared_ptr<RecordingControlDelegate> delegate = std::make_shared<RecordingControlDelegate>();
};

}  // namespace

TEST_F(LocalAnnotationTest, AddingFindsThePictureEntersAndTakesTheStrokes) {
    addLayer();
    EXPECT_TRUE(nearlyEqual(layer->renderingContentFrame(), Rect(40, 0, 488, 320), 1e-9));
    EXPECT_DOUBLE_EQ(layer->renderingContentRightEdge(), 528);
    EXPECT_DOUBLE_EQ(layer->renderingContentBottomEdge(), 320);
    EXPECT_FLOAT_EQ(layer->pencil().lineWidth(), 0.4 * 8) << "the display's 8-pixel pen at the picture's scale";
    EXPECT_FLOAT_EQ(layer->serverPencil().eraserWidth(), 0.4 * 45);
    EXPECT_EQ(manager->eventDelegate(), layer);
    EXPECT_EQ(manager->controlDelegate(), delegate);
    EXPECT_EQ(penMessages(2), (std::vector<std::string>{"tcp {\"act\":6,\"cmd\":0,\"option\":1}",
                                                        "udp {\"act\":6,\"cmd\":4,\"width\":8}"}));
}

// Where a finger crossing the picture's edge meets it (picture (40, 0) to (528, 320), last point L).
TEST_F(LocalAnnotationTest, EdgePointTable) {
    addLayer();
    struct Case {
        Point last, current, edge;
    };
    const Case cases[] = {
        {{100, 100}, {20, 140}, {40, 120}},    // out through the left edge: y halfway
        {{100, 100}, {600, 140}, {528, 120}},  // the right edge
        {{100, 100}, {200, -40}, {150, 0}},    // the top edge: x halfway
        {{100, 100}, {200, 400}, {150, 320}},  // the bottom edge
        {{100, 100}, {20, 400}, {60, 320}},    // a corner: the second step wins
        {{500, 300}, {600, 400}, {550, 320}},  // a corner whose x lies past the picture
        {{100, 100}, {200, 200}, {200, 200}},  // inside: unchanged
    };
    for (const Case& c : cases) {
        input->down(1, c.last);
        EXPECT_EQ(layer->lastPoint(), c.last);
        const Point edge = layer->caculateEdgePointWithCurrentPoint(c.current);
        EXPECT_NEAR(edge.x, c.edge.x, 1e-9) << "from (" << c.last.x << ", " << c.last.y << ") to " << c.current.x;
        EXPECT_NEAR(edge.y, c.edge.y, 1e-9) << "from (" << c.last.x << ", " << c.last.y << ") to " << c.current.x;
        input->cancel(1, c.last);
        EXPECT_EQ(layer->lastPoint(), (Point{0, 0}));
    }
    // The corner point past the picture is kept in range when sent.
    EXPECT_EQ(layer->remotePointWithPoint({550, 320}), (Point{65535, 65535}));
    EXPECT_EQ(layer->remotePointWithPoint({-1000, -5}), (Point{0, 0}));
}

// A finger that leaves the picture ends its stroke at the edge; coming back starts a new one there.
TEST_F(LocalAnnotationTest, AFingerLeavingAndComingBackMakesTwoStrokes) {
    addLayer();
    input->down(1, {100, 100});
    input->move(1, {20, 140});   // leaves: move and up at (40, 120)
    input->move(1, {10, 150});   // still outside: nothing
    input->move(1, {60, 160});   // back: down at (40, 150)
    input->move(1, {300, 200});  // inside: move
    input->up(1, {300, 200});
    const std::vector<SentPoint> expected = {
        {kDown, wire(150, 1220), wire(250, 800)},  // (100, 100) is pixel (150, 250)
        {kMove, 0, wire(300, 800)},
        {kUp, 0, wire(300, 800)},
        {kDown, 0, wire(375, 800)},
        {kMove, wire(650, 1220), wire(500, 800)},
        {kUp, wire(650, 1220), wire(500, 800)},
    };
    expectPoints(sentPoints(expected.size()), expected);
    EXPECT_EQ(expected[1].y, 24575);
    // Both strokes are drawn, and the part outside the picture is not.
    const Image ink = layer->bitmapImage();
    EXPECT_GT(alphaAt(ink, 70, 110), 0);
    EXPECT_GT(alphaAt(ink, 200, 180), 0);
    EXPECT_EQ(alphaAt(ink, 25, 145), 0);
    EXPECT_FALSE(layer->lastPointOutOfBounds());
}

TEST_F(LocalAnnotationTest, TouchesOutsideThePictureSendAndDrawNothing) {
    addLayer();
    // Begins and ends outside without entering.
    input->down(1, {10, 10});
    input->move(1, {20, 300});
    input->up(1, {30, 310});
    // Ends outside after leaving: one up at the edge, nothing more.
    input->down(1, {400, 160});
    input->up(1, {560, 100});
    expectPoints(sentPoints(2), {{kDown, wire(900, 1220), 32767}, {kUp, 65535, wire(325, 800)}});
    // The right edge itself is outside: the picture's edges at its far side belong to the next pixel.
    input->down(1, {528, 100});
    input->up(1, {528, 100});
    // While the display's size is unknown no point is inside the picture.
    setResolution({0, 0});
    input->down(1, {300, 160});
    input->up(1, {300, 160});
    // A touch inside, once the size is back, is the next thing the display gets.
    setResolution(kResolution);
    input->down(1, {284, 160});
    input->up(1, {284, 160});
    const auto points = sentPoints(4);
    EXPECT_EQ(points.size(), 4u);
    expectPoints({points.back()}, {{kUp, 32767, 32767}});
    EXPECT_FALSE(hasInk(layer->bitmapImage().cropped(Rect(0, 0, 40, 320))));
}

// The display's own strokes reach the layer through the engine and are drawn where they belong.
TEST_F(LocalAnnotationTest, TheDisplaysStrokesShowOnTheLayer) {
    addLayer();
    layer->setPenColor(Color::blue());
    // A line across the middle of the picture, from its left to its right edge.
    ASSERT_TRUE(engines->sendStroke(0xD1, 0, 32767));
    for (uint16_t x : {16384, 32768, 49152}) ASSERT_TRUE(engines->sendStroke(0xD2, x, 32767));
    ASSERT_TRUE(engines->sendStroke(0xD3, 65535, 32767));
    ASSERT_TRUE(runUntil([&] { return alphaAt(layer->bitmapImage(), 500, 160) != 0; }));
    const Image ink = layer->bitmapImage();
    EXPECT_EQ(ink.pixel(284, 160), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    const Rect box = inkBounds(ink);
    EXPECT_GE(box.minX(), 40 - 2);
    EXPECT_LE(box.maxX(), 528 + 2);
    EXPECT_NEAR(box.midY(), 160, 1);
    EXPECT_LE(box.size.height, 4) << "the display's pen at the picture's scale";
}

// Ups from the display with no stroke open (a stray or spoofed 0xD3) draw nothing, however many come.
TEST_F(LocalAnnotationTest, UpsFromTheDisplayWithNoStrokeOpenDrawNothing) {
    addLayer();
    ASSERT_TRUE(engines->sendStroke(0xD1, 0, 32767));
    ASSERT_TRUE(engines->sendStroke(0xD2, 32768, 32767));
    ASSERT_TRUE(engines->sendStroke(0xD3, 32768, 32767));
    // The move draws the line two thirds of the way (to x 203), the up the rest (to x 284): the stroke is
    // closed before the picture to compare with is taken.
    ASSERT_TRUE(runUntil([&] { return alphaAt(layer->bitmapImage(), 280, 160) != 0; }));
    const Image before = layer->bitmapImage();
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(engines->sendStroke(0xD3, static_cast<uint16_t>(i * 7919 % 65536),
                                        static_cast<uint16_t>(i * 104729 % 65536)));
    }
    // A dot in the picture's far corner marks that every up before it was handled.
    ASSERT_TRUE(engines->sendStroke(0xD1, 64000, 64000));
    ASSERT_TRUE(engines->sendStroke(0xD3, 64000, 64000));
    ASSERT_TRUE(runUntil([&] { return alphaAt(layer->bitmapImage(), 516, 312) != 0; }));
    const Image after = layer->bitmapImage();
    size_t changed = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 500; ++x) changed += after.pixel(x, y) != before.pixel(x, y);
    EXPECT_EQ(changed, 0u);
}

// A finger that was outside the picture at its last step and lifts inside it has no stroke open: nothing
// is sent or drawn for it, so each stroke the display gets has exactly one down and one up, and no
// line runs from the previous stroke to where the finger lifted.
TEST_F(LocalAnnotationTest, AFingerLiftedInsideWithNoStrokeOpenSendsAndDrawsNothing) {
    addLayer();
    // Leaves the picture (its stroke ends at the edge), then lifts inside without a step back in.
    input->down(1, {100, 100});
    input->move(1, {20, 140});
    input->up(1, {300, 200});
    // Begins outside and lifts inside.
    input->down(1, {10, 10});
    input->up(1, {300, 160});
    // A tap inside, the next thing the display gets.
    input->down(1, {480, 40});
    input->up(1, {480, 40});
    const std::vector<SentPoint> expected = {
        {kDown, wire(150, 1220), wire(250, 800)},
        {kMove, 0, wire(300, 800)},
        {kUp, 0, wire(300, 800)},
        {kDown, wire(1100, 1220), wire(100, 800)},
        {kUp, wire(1100, 1220), wire(100, 800)},
    };
    expectPoints(sentPoints(expected.size()), expected);
    ASSERT_TRUE(runUntil([&] { return sentPointCount() >= expected.size(); }));
    const Image ink = layer->bitmapImage();
    for (Point p : std::initializer_list<Point>{{170, 160}, {250, 185}, {300, 200}, {300, 160}, {170, 140}})
        EXPECT_EQ(alphaAt(ink, p.x, p.y), 0) << p.x << ", " << p.y;
}

// Only the layer that took the strokes last draws them: the slide layer when it is added, the screen
// layer again when it is shown again.
TEST_F(LocalAnnotationTest, TheLayerAddedLastTakesTheStrokes) {
    auto slide = KVPPTAnnotationView::create({0, 0, 400, 300}, manager);
    EXPECT_EQ(manager->eventDelegate(), layer) << "the screen layer takes the strokes when it is made";
    slide->addToView(*window, delegate);
    EXPECT_EQ(manager->eventDelegate(), slide);
    ASSERT_TRUE(engines->sendStroke(0xD1, 1000, 1000));
    ASSERT_TRUE(engines->sendStroke(0xD3, 30000, 30000));
    ASSERT_TRUE(runUntil([&] { return hasInk(slide->bitmapImage()); }));
    EXPECT_FALSE(hasInk(layer->bitmapImage()));

    slide->remove();
    EXPECT_EQ(manager->eventDelegate(), slide) << "removing does not give the strokes back";
    layer->addToView(*window, delegate);
    EXPECT_EQ(manager->eventDelegate(), layer);
    ASSERT_TRUE(engines->sendStroke(0xD1, 1000, 1000));
    ASSERT_TRUE(engines->sendStroke(0xD3, 30000, 30000));
    ASSERT_TRUE(runUntil([&] { return hasInk(layer->bitmapImage()); }));
    EXPECT_FALSE(hasInk(slide->bitmapImage()));
}

// A zoom of the picture is followed at the next touch by the picture's place and by the pen's width
// alike, so that a stroke keeps the width the display draws it with.
TEST_F(LocalAnnotationTest, ThePenWidthFollowsAZoomAsThePicturesPlaceDoes) {
    addLayer();
    renderer->setScale(2);  // 0.8 points per display pixel
    input->down(1, {284, 160});
    input->up(1, {284, 160});
    EXPECT_TRUE(nearlyEqual(layer->renderingContentFrame(), Rect(-204, -160, 976, 640), 1e-9));
    EXPECT_FLOAT_EQ(layer->pencil().lineWidth(), 0.8 * 8);
    EXPECT_FLOAT_EQ(layer->serverPencil().lineWidth(), 0.8 * 8);
    EXPECT_FLOAT_EQ(layer->serverPencil().eraserWidth(), 0.8 * 45);
}

// A new stream size is followed: the picture's place and both conversions read the display's size as
// it is now.
TEST_F(LocalAnnotationTest, AResolutionChangeMidStreamIsFollowed) {
    addLayer();
    struct Stage {
        Size resolution;
        Rect picture;  // where it lies in the 568 × 320 layer
    };
    const Stage stages[] = {
        {{1920, 1080}, {0, 0.25, 568, 319.5}},
        {{1280, 720}, {0, 0.25, 568, 319.5}},
        {{1024, 768}, {70.666666, 0, 426.666666, 320}},
        {{3840, 2160}, {0, 0.25, 568, 319.5}},
    };
    size_t sent = 0;
    for (const Stage& s : stages) {
        SCOPED_TRACE(s.resolution.width);
        setResolution(s.resolution);
        renderer->setPicture(s.resolution);
        // A touch in the picture's middle is its middle in the display's space.
        const Point middle = s.picture.center();
        input->down(1, middle);
        input->up(1, middle);
        sent += 2;
        const auto points = sentPoints(sent, sent - 2);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_NEAR(points[0].x, 32767, 1);
        EXPECT_NEAR(points[0].y, 32767, 1);
        EXPECT_TRUE(nearlyEqual(layer->renderingContentFrame(), s.picture, 1e-3));
        // Near the picture's left edge: inside for this size.
        input->down(1, {s.picture.minX() + 1, middle.y});
        input->up(1, {s.picture.minX() + 1, middle.y});
        sent += 2;
        EXPECT_EQ(sentPoints(sent, sent - 2).size(), 2u);
        // And the display's point back.
        const Point back = layer->translateWithPX(65535, 65535);
        EXPECT_NEAR(back.x, s.picture.maxX(), 1e-3);
        EXPECT_NEAR(back.y, s.picture.maxY(), 1e-3);
    }
}

// A flood of strokes while the main thread is busy keeps a bounded queue, and every stroke, whatever
// its coordinates, lands inside the layer; malformed strokes are ignored.
TEST_F(LocalAnnotationTest, FloodsAndHostileStrokesStayBoundedAndInside) {
    addLayer();
    // Zoomed in and panned: most of the display's picture lies outside the layer.
    renderer->setScale(2.5);
    renderer->setOffset({0.3, -0.2});

    size_t mostPending = 0;
    std::thread flood([&] {
        for (int i = 0; i < 200000; ++i) {
            const auto x = static_cast<uint16_t>(i * 7919), y = static_cast<uint16_t>(i * 104729);
            switch (i % 50) {
            case 0: layer->didRemoteAnnotationDownWithPointX(x, y); break;
            case 49: layer->didRemoteAnnotationUpWithPointX(x, y); break;
            default: layer->didRemoteAnnotationMoveWithPointX(x, y); break;
            }
            mostPending = std::max(mostPending, layer->pendingServerEventCount());
        }
    });
    flood.join();
    EXPECT_EQ(mostPending, KVAnnotationView::kMaxPendingServerEvents);
    ASSERT_TRUE(runUntil([&] { return layer->pendingServerEventCount() == 0; }));
    EXPECT_TRUE(hasInk(layer->bitmapImage()));

    // Over the network: the extremes of the range and malformed messages.
    for (uint8_t action : {0xD1, 0xD2, 0xD2, 0xD3}) {
        ASSERT_TRUE(engines->sendStroke(action, 65535, 65535));
        ASSERT_TRUE(engines->sendStroke(action == 0xD1 ? 0xD2 : action, 0, 0));
    }
    for (const kvtest::FakeDisplay::Bytes& bad :
         {kvtest::FakeDisplay::Bytes{0xD2}, {0xD2, 0xFF, 0xFF}, {0xD0, 1, 2, 3, 4}, {0xDF, 1, 2, 3, 4}}) {
        deliver([&] { return engines->sendBytes(bad); });
    }
    ASSERT_TRUE(runUntil([&] { return layer->pendingServerEventCount() == 0; }));

    // The layer sits inside a frame of its parent: nothing of its ink reaches past its own edges.
    auto parent = std::make_shared<platform::ui::View>(Rect{100, 100, 768, 520});
    parent->setBackgroundColor(Color::white());
    window->addSubview(parent);
    layer->setFrame({100, 100, 568, 320});  // same size: the ink stays
    parent->addSubview(layer);
    const Image shown = window->render(1.0);
    for (int y = 100; y < 620; y += 3)
        for (int x = 100; x < 868; x += 3) {
            const bool inLayer = x >= 200 && x < 768 && y >= 200 && y < 520;
            if (inLayer) continue;
            ASSERT_EQ(shown.pixel(x, y), (std::array<uint8_t, 4>{255, 255, 255, 255})) << x << ", " << y;
        }
}
