#pragma once

#include <array>

#include "platform/graphics/Geometry.h"

// Where the video view shows the picture: fitted into the backing keeping its aspect ratio, zoomed by
// `scale` and panned by `offset`, and the conversions between view points and picture pixels. Plain
// values, so the arithmetic is tested without a GL context.
//
// Normalized device coordinates run from -1 to 1 across the view, y upward; the offset is in those
// units of the unzoomed picture. Fractions of the view run from 0 to 1, y downward.
struct KVVideoGeometry {
    using Point = platform::graphics::Point;

    double backingWidth = 0;   // bw, pixels
    double backingHeight = 0;  // bh
    double frameWidth = 0;     // fw, picture pixels
    double frameHeight = 0;    // fh
    double contentScale = 1;   // c, pixels per point
    double scale = 1;          // s
    Point offset;              // (ox, oy)

    // Backing and picture both have an area; otherwise nothing is shown and the conversions give 0.
    bool isDrawable() const;
    // k = min(bw / fw, bh / fh).
    double fitFactor() const;
    // hx = fw k / bw, hy = fh k / bh: the fitted picture's half-size in device units at scale 1.
    double halfWidth() const;
    double halfHeight() const;
    // The quad's corners: lower-left, lower-right, upper-left, upper-right, each (x, y).
    std::array<float, 8> vertices() const;
    // The quad without zoom and pan.
    std::array<float, 8> fittedVertices() const;
    // The offset clamped so that the picture's edges never cross the view's along either axis.
    Point constrainedOffset(Point proposed) const;

    // The shown picture in fractions of the view: left L, top T, width W, height H.
    double shownLeft() const;
    double shownTop() const;
    double shownWidth() const;
    double shownHeight() const;
    // The backing pixels the shown picture covers (rows from the top), cut to the backing and widened to
    // whole pixels; empty when nothing is shown. Drawing and reading back only these is enough.
    platform::graphics::Rect shownPixelRect() const;

    // A view point (points) to picture pixels; outside the picture gives values below 0 or past the size.
    Point pointInContentFrame(Point viewPoint) const;
    // Picture pixels to a view point (points).
    Point pointInRenderingView(Point picturePixel) const;
    // Edges included.
    bool isInsideContentFrame(Point viewPoint) const;
    // View points per picture pixel at the current zoom, for a view `viewWidth` points wide.
    double rvscale(double viewWidth, double viewHeight) const;
};
