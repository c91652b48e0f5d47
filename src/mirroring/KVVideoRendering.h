#pragma once

#include <memory>

#include "platform/graphics/Geometry.h"

class KVVideoFrame;

// What the video renderer and the video view both answer. The manager, the decoder, the mirroring
// screen and the screen annotation layer reach the view's zoom, pan and point conversions through the
// renderer. The optional operations have defaults that do nothing and answer zero.
class KVVideoRendering {
public:
    using Point = platform::graphics::Point;

    virtual ~KVVideoRendering() = default;

    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isWorking() const = 0;
    virtual double scale() const = 0;
    virtual void setScale(double scale) = 0;
    virtual Point offset() const = 0;
    virtual void setOffset(Point offset) = 0;
    virtual std::shared_ptr<KVVideoRendering> renderingView() const = 0;
    virtual void setRenderingView(std::weak_ptr<KVVideoRendering> view) = 0;

    // Optional.
    virtual void render(std::shared_ptr<const KVVideoFrame> /*frame*/) {}
    virtual void prepare() {}
    virtual void addScale(double /*factor*/) {}
    virtual void addOffset(Point /*delta*/) {}
    // A point in picture pixels to a point of the view, in points.
    virtual Point pointInRenderingView(Point /*picturePixel*/) const { return {}; }
    // A point of the view, in points, to picture pixels.
    virtual Point pointInContentFrame(Point /*viewPoint*/) const { return {}; }
    virtual bool isInsideContentFrame(Point /*viewPoint*/) const { return false; }
    // View points per picture pixel at the current zoom.
    virtual double rvscale() const { return 0; }
};
