#include <cstring>

#include "AnnotationTestSupport.h"
#include "screens/annotation/KVLaserpenView.h"
#include "screens/annotation/KVPPTAnnotationView.h"

using namespace annotationtest;

namespace {

constexpr uint8_t kSlideDown = KVAnnotationEventPPTDown, kSlideMove = KVAnnotationEventPPTMove,
                  kSlideUp = KVAnnotationEventPPTUp;
constexpr uint8_t kLaserDown = KVAnnotationEventLaserpenDown, kLaserMove = KVAnnotationEventLaserpenMove,
                  kLaserUp = KVAnnotationEventLaserpenUp;

class SlideAnnotationTest : public AnnotationTest {
protected:
    // A slide of 400 × 300 points at (100, 50) of the window.
    std::shared_ptr<KVPPTAnnotationView> addSlideLayer() {
        auto slide = KVPPTAnnotationView::create({100, 50, 400, 300}, manager);
        slide->addToView(*window, std::make_shared<RecordingControlDelegate>());
        return slide;
    }
};

}  // namespace

TEST_F(SlideAnnotationTest, ConversionsOfTheSlide) {
    auto slide = KVPPTAnnotationView::create({0, 0, 400, 300}, manager);
    struct Case {
        Point layer, remote;
    };
    for (const Case& c : {Case{{200, 150}, {32767, 32767}}, Case{{-20, 310}, {0, 65535}}, Case{{400, 0}, {65535, 0}},
                          Case{{1e9, -1e9}, {65535, 0}}, Case{{std::nan(""), 1}, {0, 218}}}) {
        EXPECT_EQ(slide->convertToRemotePointWithPoint(c.layer), c.remote) << c.layer.x << ", " << c.layer.y;
    }
    EXPECT_EQ(slide->convertToLocalPointWithPointX(65535, 0), (Point{400, 0}));
    EXPECT_EQ(slide->convertToLocalPointWithPointX(32767, 65535).y, 300);

    // The slide's size follows the frame; with no size the conversions give 0, never garbage.
    slide->setFrame({0, 0, 800, 0});
    EXPECT_EQ(slide->pptWidth(), 800);
    EXPECT_EQ(slide->pptHeight(), 0);
    EXPECT_EQ(slide->convertToRemotePointWithPoint({400, 10}), (Point{32767, 0}));

    KVLaserpenView laser({0, 0, 400, 300}, manager);
    EXPECT_EQ(laser.convertToRemotePointWithPoint({450, -10}), (Point{65535, 0}));
    EXPECT_EQ(laser.convertToRemotePointWithPoint({200, 150}), (Point{32767, 32767}));
    laser.setFrame({0, 0, 0, 0});
    EXPECT_EQ(laser.convertToRemotePointWithPoint({200, 150}), (Point{0, 0}));
}

// The slide layer draws the finger where it is and sends it confined to the slide.
TEST_F(SlideAnnotationTest, TouchesDrawAndSendSlidePoints) {
    auto slide = addSlideLayer();
    EXPECT_EQ(penMessages(2), (std::vector<std::string>{"tcp {\"act\":6,\"cmd\":0,\"option\":2}",
                                                        "udp {\"act\":6,\"cmd\":4,\"width\":8}"}));
    EXPECT_EQ(manager->eventDelegate(), slide);
    slide->setPenColor(Color::red());
    input->down(1, {300, 200});  // the slide's middle
    input->move(1, {200, 125});
    input->move(1, {80, 360});   // past the slide's bottom left
    input->up(1, {80, 360});
    expectPoints(sentPoints(4), {{kSlideDown, 32767, 32767},
                                 {kSlideMove, 16383, 16383},
                                 {kSlideMove, 0, 65535},
                                 {kSlideUp, 0, 65535}},
                 0);
    const Image ink = slide->bitmapImage();
    EXPECT_GT(alphaAt(ink, 150, 112), 0);
    const Rect box = inkBounds(ink);
    EXPECT_LE(box.minX(), 5) << "drawn toward the finger past the edge, clipped by the layer";
    EXPECT_GE(box.maxY(), 270) << "down to where the line leaves the slide";
}

// The display's strokes on a slide: its corner (65535, 0) is the layer's top-right corner.
TEST_F(SlideAnnotationTest, TheDisplaysStrokesShowOnTheSlide) {
    auto slide = addSlideLayer();
    ASSERT_TRUE(engines->sendStroke(0xD1, 0, 0));
    ASSERT_TRUE(engines->sendStroke(0xD2, 32767, 0));
    ASSERT_TRUE(engines->sendStroke(0xD3, 65535, 0));
    ASSERT_TRUE(runUntil([&] { return alphaAt(slide->bitmapImage(), 390, 1) != 0; }));
    const Rect box = inkBounds(slide->bitmapImage());
    EXPECT_EQ(box.minY(), 0);
    EXPECT_LE(box.maxY(), 4);
    EXPECT_GE(box.maxX(), 399);

    // A slide of no size draws nothing and queues nothing.
    slide->setFrame({100, 50, 0, 0});
    slide->didRemoteAnnotationDownWithPointX(100, 100);
    slide->didRemoteAnnotationUpWithPointX(200, 200);
    EXPECT_EQ(slide->pendingServerEventCount(), 0u);
}

// The laser view draws nothing and sends every finger position, at the nearest edge when outside.
TEST_F(SlideAnnotationTest, TheLaserPenSendsPointsOfTheSlide) {
    window->setBackgroundColor(Color::gray());
    const Image before = window->render(1.0);
    auto laser = std::make_shared<KVLaserpenView>(Rect{100, 50, 400, 300}, manager);
    window->addSubview(laser);
    input->down(1, {300, 200});
    input->move(1, {550, 40});  // (450, -10) of the view
    input->cancel(1, {100, 350});
    expectPoints(sentPoints(3), {{kLaserDown, 32767, 32767}, {kLaserMove, 65535, 0}, {kLaserUp, 0, 65535}}, 0);
    const Image after = window->render(1.0);
    EXPECT_EQ(0, std::memcmp(before.data(), after.data(), before.stride() * before.height())) << "nothing drawn";
}
