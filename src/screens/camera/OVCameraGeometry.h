#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/graphics/Geometry.h"

// The camera's arithmetic, apart from its views: zoom, the tap-to-focus point, the crop of a photo to
// the visible picture, and the turns and paths that keep buttons, notices and the rocket upright for the
// user while the interface stays fixed. Orientations are the platform's numbers: device 1 portrait,
// 2 upside down, 3 landscape left, 4 landscape right, 0 unknown, 5 face up, 6 face down; the interface
// (`original`) is 3 or 4.
namespace OVCameraGeometry {

using platform::graphics::Point;
using platform::graphics::Rect;
using platform::graphics::Size;

inline constexpr double kMinScale = 1.0;
inline constexpr double kMaxScale = 3.0;

// The zoom after a pinch of `gestureScale` that began at `preScale`: within [1, 3], then no more than
// the device's largest (0: not known).
double pinchScale(double preScale, double gestureScale, double deviceMaximum);

// How the preview fills its layer.
enum class VideoGravity { Resize, ResizeAspect, ResizeAspectFill };

// A point of the preview (W × H) as the camera's point of interest (fractions of the sensor's picture);
// `aperture` is the clean aperture of the video port (none: (0.5, 0.5)).
Point pointOfInterest(Point viewPoint, Size layer, VideoGravity gravity, std::optional<Size> aperture);

// The part of a photo of `image` points kept when it is wider than the photo view: the centre strip with
// the preview's aspect, full height (it may reach beyond the photo; the crop keeps what is inside).
// None when the photo is no wider than the photo view.
std::optional<Rect> cropRect(Size image, double photoViewWidth, Size preview);

// The camera grid's four lines, 1 point thick: two across and two down, a 3 × 3 grid over the square of
// side `screenWidth` at the bottom of a preview `previewHeight` high (the square reaches above the
// preview when that is lower than the screen is wide).
std::array<Rect, 4> gridLines(double screenWidth, double previewHeight);

// Clockwise degrees: the album copy by the device orientation at the shot; the shown copy by the interface.
double albumTurn(int64_t deviceOrientation);
double shownTurn(int64_t originalOrientation);
// Degrees that keep a button upright for the user.
double buttonTurn(int64_t deviceOrientation, int64_t originalOrientation);
// Radians for a notice: by the device orientation alone.
double noticeTurn(int64_t deviceOrientation);

// Where the rocket goes, so that it flies upward as the user holds the device.
struct RocketPlan {
    Size size;          // 91 × 48 across, 48 × 91 upright
    double turn = 0;    // clockwise degrees of its pictures
    Point labelCenter;  // the progress label, 50 points behind it
    Point endPoint;     // 100 points past an edge of the view
};
RocketPlan rocketPlan(int64_t originalOrientation, int64_t deviceOrientation, Point firePoint, Size view);

inline double radians(double degrees) { return degrees * 3.14159265358979323846 / 180.0; }

}  // namespace OVCameraGeometry
