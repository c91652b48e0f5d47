/*
 * Checks the camera screen's plain geometry against worked numbers: pinch zoom limits, turning a
 * tap into a focus point for each video gravity, cutting a photo to the visible aspect, placing
 * the thirds grid, the turns of album copies, buttons and notices by orientation, and the rocket's
 * path. Each test feeds values into one free function of OVCameraGeometry and compares exact or
 * near results. No test shares state with another.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "screens/camera/OVCameraGeometry.h"

using namespace OVCameraGeometry;

TEST(OVCameraGeometry, PinchZoomAccumulatesWithinOneToThreeAndTheDevicesLimit) {
    // A limit of 0 leaves only the 1 to 3 range: 0.5 is raised to 1 and 4 is cut to 3. A device
    // limit of 2.2 wins over 3.
    EXPECT_DOUBLE_EQ(pinchScale(1.0, 0.5, 0), 1.0);
    EXPECT_DOUBLE_EQ(pinchScale(1.0, 4.0, 0), 3.0);
    EXPECT_DOUBLE_EQ(pinchScale(1.0, 4.0, 2.2), 2.2);
    // Successive pinches: 2.0, then 1.25, then 2.0 from where each ended.
    double zoom = pinchScale(1.0, 2.0, 0);
    zoom = pinchScale(zoom, 1.25, 0);
    EXPECT_DOUBLE_EQ(zoom, 2.5);
    // 2.5 × 2.0 = 5, cut to the ceiling of 3.
    EXPECT_DOUBLE_EQ(pinchScale(zoom, 2.0, 0), 3.0);
}

TEST(OVCameraGeometry, ATapBecomesThePointOfInterestByTheFormulas) {
    const Size view{568, 320};
    const Size aperture{1920, 1080};
    struct Case {
        Point tap;
        VideoGravity gravity;
        std::optional<Size> aperture;
        Point expected;
    };
    // The point's x follows the tap's height and its y runs against the tap's width, as the Resize
    // row shows: 80 / 320 = 0.25 and 1 − 142 / 568 = 0.75.
    const Case cases[] = {
        // The fill gravity in use: the example's three taps.
        {{284, 160}, VideoGravity::ResizeAspectFill, aperture, {0.5, 0.5}},
        {{0, 0}, VideoGravity::ResizeAspectFill, aperture, {0.34155, 1.0}},
        {{568, 320}, VideoGravity::ResizeAspectFill, aperture, {0.65845, 0.0}},
        // No video port yet: the centre.
        {{0, 0}, VideoGravity::ResizeAspectFill, std::nullopt, {0.5, 0.5}},
        // Resize: straight fractions, turned.
        {{142, 80}, VideoGravity::Resize, std::nullopt, {0.25, 0.75}},
        // Fit: inside the shown picture, and a bar outside it keeps the centre.
        {{284, 160}, VideoGravity::ResizeAspect, aperture, {0.5, 0.5}},
        {{10, 160}, VideoGravity::ResizeAspect, aperture, {0.5, 0.5}},
    };
    for (const auto& c : cases) {
        const Point p = pointOfInterest(c.tap, view, c.gravity, c.aperture);
        // The 1e-4 tolerance matches the five decimals of the fill values, and the tap is printed
        // to tell failing cases apart.
        EXPECT_NEAR(p.x, c.expected.x, 1e-4) << c.tap.x << "," << c.tap.y;
        EXPECT_NEAR(p.y, c.expected.y, 1e-4) << c.tap.x << "," << c.tap.y;
    }
    // A view narrower than the aperture's ratio (200 / 400 < 1080 / 1920): the other branch of the fill
    // formula, x2 = 1080 × 400 / 1920 = 225.
    const Point narrow = pointOfInterest({0, 0}, {200, 400}, VideoGravity::ResizeAspectFill, aperture);
    EXPECT_NEAR(narrow.x, 0.0, 1e-9);
    // The 225-wide picture is cut to the 200-wide view, hiding (225 − 200) / 2 = 12.5 on each
    // side, so the view's left edge sits 12.5 / 225 in along the turned axis.
    EXPECT_NEAR(narrow.y, 1 - 12.5 / 225, 1e-9);
}

TEST(OVCameraGeometry, ThePhotoIsCutToTheVisibleAspect) {
    auto crop = cropRect({1920, 1080}, 480, {480, 320});
    ASSERT_TRUE(crop);
    // The 1920 × 1080 photo is cut to 1080 × 480 / 320 = 1620 wide, centred at (1920 − 1620) / 2 =
    // 150.
    EXPECT_EQ(*crop, (Rect{150, 0, 1620, 1080}));
    crop = cropRect({2048, 1536}, 568, {568, 320});
    ASSERT_TRUE(crop);
    // Here the visible aspect is wider than the photo: 1536 × 568 / 320 = 2726.4 and (2048 −
    // 2726.4) / 2 = −339.2, so the rect reaches past both sides.
    EXPECT_NEAR(crop->origin.x, -339.2, 1e-9);
    EXPECT_NEAR(crop->size.width, 2726.4, 1e-9);
    // A photo the size of the view, or smaller than it, gives no crop.
    EXPECT_FALSE(cropRect({480, 320}, 480, {480, 320}));
    EXPECT_FALSE(cropRect({300, 200}, 480, {480, 320}));
}

// Two lines across and two down, a point thick, over the square as wide as the screen at the bottom of
// the preview: inside a 320 × 568 portrait preview, above the top of a 1024 × 768 landscape one.
TEST(OVCameraGeometry, TheGridDividesTheSquareAtTheBottomOfThePreviewInThree) {
    struct Case {
        double screenWidth, previewHeight;
        std::array<Rect, 4> lines;
    };
    // The square's top is the preview height less the screen width: 568 − 320 = 248, and 768 −
    // 1024 = −256, above the preview.
    const Case cases[] = {
        {320, 568, {Rect{0, 248 + 320 / 3.0, 320, 1}, Rect{0, 248 + 640 / 3.0, 320, 1},
                    Rect{320 / 3.0, 248, 1, 320}, Rect{640 / 3.0, 248, 1, 320}}},
        {1024, 768, {Rect{0, -256 + 1024 / 3.0, 1024, 1}, Rect{0, -256 + 2048 / 3.0, 1024, 1},
                     Rect{1024 / 3.0, -256, 1, 1024}, Rect{2048 / 3.0, -256, 1, 1024}}},
    };
    for (const auto& c : cases) {
        const auto lines = gridLines(c.screenWidth, c.previewHeight);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NEAR(lines[i].minX(), c.lines[i].minX(), 1e-9) << c.screenWidth << " line " << i;
            EXPECT_NEAR(lines[i].minY(), c.lines[i].minY(), 1e-9) << c.screenWidth << " line " << i;
            // Sizes are compared exactly because they are 1 or the screen width, with no division
            // involved.
            EXPECT_EQ(lines[i].size, c.lines[i].size) << c.screenWidth << " line " << i;
        }
        // The square's bottom is the preview's.
        EXPECT_DOUBLE_EQ(lines[2].maxY(), c.previewHeight);
    }
}

TEST(OVCameraGeometry, CopiesButtonsAndNoticesTurnByOrientation) {
    // Album copy by the device at the shot; shown copy by the interface.
    const std::pair<int64_t, double> album[] = {{1, 90}, {2, -90}, {4, 180}, {3, 0}, {0, 0}, {5, 0}, {6, 0}};
    // Only 1, 2 and 4 turn the album copy; 3, 0, 5 and 6 leave it at 0.
    for (const auto& [device, turn] : album) EXPECT_EQ(albumTurn(device), turn) << device;
    EXPECT_EQ(shownTurn(4), 180);
    EXPECT_EQ(shownTurn(3), 0);

    struct ButtonCase {
        int64_t device;
        double interface3;
        double interface4;
    };
    // For devices 1 to 4, interface 4 gives the opposite turn of interface 3. Devices 0, 5 and 6
    // never turn the buttons.
    for (const auto& c : {ButtonCase{1, -90, 90}, ButtonCase{2, 90, -90}, ButtonCase{3, 0, 180},
                          ButtonCase{4, 180, 0}, ButtonCase{0, 0, 0}, ButtonCase{5, 0, 0}, ButtonCase{6, 0, 0}}) {
        EXPECT_EQ(buttonTurn(c.device, 3), c.interface3) << c.device;
        EXPECT_EQ(buttonTurn(c.device, 4), c.interface4) << c.device;
    }
    // Notice turns are in radians, unlike the degree values above.
    EXPECT_DOUBLE_EQ(noticeTurn(4), M_PI);
    EXPECT_DOUBLE_EQ(noticeTurn(2), M_PI / 2);
    EXPECT_DOUBLE_EQ(noticeTurn(1), -M_PI / 2);
    EXPECT_DOUBLE_EQ(noticeTurn(3), 0);
}

TEST(OVCameraGeometry, TheRocketFliesUpwardAsTheUserHoldsTheDevice) {
    const Point fire{512, 384};
    const Size view{1024, 768};
    struct Case {
        int64_t original;
        int64_t device;
        Size size;
        double turn;
        Point label;
        Point end;
    };
    // The across size swaps the upright one and is used whenever the rocket flies sideways.
    const Size across{91, 48}, upright{48, 91};
    // The label sits 50 points from the fire point, on the side away from the rocket's path. The
    // end lies 100 points past the view's edge: 1024 + 100 = 1124, 768 + 100 = 868, or −100.
    const Case cases[] = {
        {3, 1, across, -90, {562, 384}, {-100, 384}},
        {3, 2, across, 90, {462, 384}, {1124, 384}},
        {3, 4, upright, 180, {512, 334}, {512, 868}},
        {3, 3, upright, 0, {512, 434}, {512, -100}},
        {3, 0, upright, 0, {512, 434}, {512, -100}},
        {3, 5, upright, 0, {512, 434}, {512, -100}},
        {3, 6, upright, 0, {512, 434}, {512, -100}},
        {4, 1, across, 90, {462, 384}, {1124, 384}},
        {4, 2, across, -90, {562, 384}, {-100, 384}},
        {4, 3, upright, 180, {512, 334}, {512, 868}},
        {4, 4, upright, 0, {512, 434}, {512, -100}},
        {4, 5, upright, 0, {512, 434}, {512, -100}},
    };
    for (const auto& c : cases) {
        const auto plan = rocketPlan(c.original, c.device, fire, view);
        SCOPED_TRACE(testing::Message() << "interface " << c.original << " device " << c.device);
        EXPECT_EQ(plan.size, c.size);
        EXPECT_EQ(plan.turn, c.turn);
        EXPECT_EQ(plan.labelCenter, c.label);
        EXPECT_EQ(plan.endPoint, c.end);
    }
}
