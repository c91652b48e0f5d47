/*
 * Geometry for the camera screen: zoom limits, the mapping of a tap to a capture point of
 * interest, the crop of a shot to the preview's shape, the framing grid, and the turns used for
 * the album, the shown picture, the buttons, notices and the rocket animation. No function keeps
 * state; each result follows from its arguments alone.
 */
#include "screens/camera/OVCameraGeometry.h"

#include <algorithm>

namespace OVCameraGeometry {

namespace {

constexpr double kRocketLong = 91;
constexpr double kRocketShort = 48;
constexpr double kLabelOffset = 50;
constexpr double kFlightOvershoot = 100;
constexpr Point kDefaultPoint{0.5, 0.5};

}  // namespace

double pinchScale(double preScale, double gestureScale, double deviceMaximum) {
    // Clamped to the fixed range first; deviceMaximum then caps further only when positive, so 0
    // means no device limit. Example: 2 times 1.5 gives 3 before the caps.
    double scale = std::clamp(preScale * gestureScale, kMinScale, kMaxScale);
    if (deviceMaximum > 0 && scale > deviceMaximum) scale = deviceMaximum;
    return scale;
}

Point pointOfInterest(Point p, Size layer, VideoGravity gravity, std::optional<Size> aperture) {
    const double W = layer.width, H = layer.height;
    // In every branch the result's x comes from the layer's y and its y from 1 minus the layer's
    // x, so the capture's axes are turned against the layer's.
    if (gravity == VideoGravity::Resize) return {p.y / H, 1 - p.x / W};
    if (!aperture) return kDefaultPoint;
    const double aw = aperture->width, ah = aperture->height;
    // The aperture's height over width is compared with the layer's width over height, matching
    // the swapped axes.
    const double apertureRatio = ah / aw;
    const double viewRatio = W / H;
    if (gravity == VideoGravity::ResizeAspect) {
        if (viewRatio > apertureRatio) {
            const double x2 = H * apertureRatio;
            // Example: layer 400 by 300, aperture 1920 by 1080: ratio 0.5625, picture width
            // 168.75, bars 115.625 wide; a tap at (200, 150) gives (0.5, 0.5). A tap inside a bar
            // returns the centre.
            const double bar = (W - x2) / 2;
            if (bar <= p.x && p.x <= bar + x2) return {p.y / H, 1 - (p.x - bar) / x2};
        } else {
            const double y2 = W / apertureRatio;
            const double bar = (H - y2) / 2;
            if (bar <= p.y && p.y <= bar + y2) return {(p.y - bar) / y2, 1 - p.x / W};
        }
        return kDefaultPoint;
    }
    // Any other gravity fills the layer, so the picture overflows it, and half the overflow is
    // added before dividing.
    if (viewRatio > apertureRatio) {
        const double y2 = aw * (W / ah);
        return {(p.y + (y2 - H) / 2) / y2, (W - p.x) / W};
    }
    const double x2 = ah * (H / aw);
    return {p.y / H, 1 - (p.x + (x2 - W) / 2) / x2};
}

std::optional<Rect> cropRect(Size image, double photoViewWidth, Size preview) {
    // Only an image wider than the photo view is cropped; a zero or negative preview height also
    // yields no crop.
    if (!(image.width > photoViewWidth) || preview.height <= 0) return std::nullopt;
    const double width = preview.width * image.height / preview.height;
    // Example: image 4000 by 3000 and preview 768 by 1024 give width 2250 at x 875, keeping the
    // full height.
    return Rect{(image.width - width) / 2, 0, width, image.height};
}

std::array<Rect, 4> gridLines(double screenWidth, double previewHeight) {
    // The grid covers a square of side screenWidth at the preview's bottom. Example: width 300,
    // preview 500: top 200, lines at y 300 and 400 and at x 100 and 200, each 1 point thick.
    const double w = screenWidth, top = previewHeight - w;
    return {Rect{0, top + w / 3, w, 1}, Rect{0, top + 2 * w / 3, w, 1}, Rect{w / 3, top, 1, w},
            Rect{2 * w / 3, top, 1, w}};
}

// Degrees; any code other than 1, 2 or 4 gives no turn.
double albumTurn(int64_t deviceOrientation) {
    switch (deviceOrientation) {
    case 1: return 90;
    case 2: return -90;
    case 4: return 180;
    default: return 0;
    }
}

double shownTurn(int64_t originalOrientation) { return originalOrientation == 4 ? 180 : 0; }

double buttonTurn(int64_t deviceOrientation, int64_t originalOrientation) {
    // With original orientation 4, each case's turn differs from the other case's by 180, except
    // the default, which stays 0.
    const bool left = originalOrientation == 4;
    switch (deviceOrientation) {
    case 1: return left ? 90 : -90;
    case 2: return left ? -90 : 90;
    case 3: return left ? 180 : 0;
    case 4: return left ? 0 : 180;
    default: return 0;
    }
}

double noticeTurn(int64_t deviceOrientation) {
    switch (deviceOrientation) {
    // Radians, unlike the degree results above; codes 1 and 2 turn the opposite way to albumTurn.
    case 4: return radians(180);
    case 2: return radians(90);
    case 1: return radians(-90);
    default: return 0;
    }
}

RocketPlan rocketPlan(int64_t originalOrientation, int64_t deviceOrientation, Point fire, Size view) {
    // In each plan the third member lies kLabelOffset from fire on the side opposite the flight,
    // and the fourth lies kFlightOvershoot beyond the view's edge.
    const Size across{kRocketLong, kRocketShort}, upright{kRocketShort, kRocketLong};
    // Flying left, right, down or up on the screen, as the interface and the device stand.
    const RocketPlan left{across, 0, {fire.x + kLabelOffset, fire.y}, {-kFlightOvershoot, fire.y}};
    const RocketPlan right{across, 0, {fire.x - kLabelOffset, fire.y}, {view.width + kFlightOvershoot, fire.y}};
    const RocketPlan down{upright, 180, {fire.x, fire.y - kLabelOffset}, {fire.x, view.height + kFlightOvershoot}};
    const RocketPlan up{upright, 0, {fire.x, fire.y + kLabelOffset}, {fire.x, -kFlightOvershoot}};
    auto turned = [](RocketPlan plan, double turn) {
        plan.turn = turn;
        return plan;
    };
    // With original orientation 4 the horizontal flights swap sides, and code 3, not 4, flies
    // down.
    if (originalOrientation == 4) {
        switch (deviceOrientation) {
        case 1: return turned(right, 90);
        case 2: return turned(left, -90);
        case 3: return down;
        default: return up;
        }
    }
    switch (deviceOrientation) {
    case 1: return turned(left, -90);
    case 2: return turned(right, 90);
    case 4: return down;
    default: return up;
    }
}

}  // namespace OVCameraGeometry
