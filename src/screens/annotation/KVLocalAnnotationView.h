#pragma once

#include <cstdint>
#include <memory>

#include "annotation/KVAnnotationManager.h"
#include "link/KVNodeManager.h"
#include "mirroring/KVVideoRendering.h"
#include "screens/annotation/KVAnnotationView.h"

// Where the screen annotation layer reaches the engine, the connected display and the video renderer.
// Empty members get the process-wide ones: the annotation engine, the node manager and the mirroring
// manager's renderer.
struct KVLocalAnnotationViewEnvironment {
    std::shared_ptr<KVAnnotationManager> manager;
    std::shared_ptr<KVNodeManager> nodeManager;
    std::shared_ptr<KVVideoRendering> videoRender;
};

// The annotation layer over the mirrored screen. It draws where the finger goes, but only inside the
// part of the layer where the display's picture is shown, and sends each point as a screen-pen point of
// the display's picture, converted through the video renderer. A finger that leaves the picture ends its
// stroke at the picture's edge, and one that comes back starts a new stroke there, so every stroke the
// display receives has exactly one down and one up. It also draws the display's own strokes.
class KVLocalAnnotationView : public KVAnnotationView, public KVAnnotationEventDelegate {
public:
    using Environment = KVLocalAnnotationViewEnvironment;

    // Makes the layer and makes it the engine's event delegate.
    static std::shared_ptr<KVLocalAnnotationView> create(const Rect& frame, Environment environment = {});
    // Use create().
    KVLocalAnnotationView(const Rect& frame, Environment environment);

    // The display's screen size in pixels, read from the connected display each time; (0, 0) until the
    // display's size is known or when no display is connected.
    Size remoteResolution() const;
    Rect renderingContentFrame() const { return renderingContentFrame_; }
    double renderingContentRightEdge() const { return renderingContentRightEdge_; }
    double renderingContentBottomEdge() const { return renderingContentBottomEdge_; }
    Point lastPoint() const { return lastPoint_; }
    bool lastPointOutOfBounds() const { return lastPointOutOfBounds_; }
    std::shared_ptr<KVVideoRendering> videoRender() const { return videoRender_.lock(); }

    // Where the display's picture lies in the layer, from the renderer's conversion of its corners.
    void calculateContentFrameAndEdge();
    // The picture's place and the pen's width scale, both as the renderer shows the picture now.
    void followShownPicture();
    // Inside the picture: left and top edges included, right and bottom edges excluded.
    bool isInsidePicture(Point point) const;
    // Where a finger crossing the picture's edge meets it, from `lastPoint` to `point`.
    Point caculateEdgePointWithCurrentPoint(Point point) const;
    // A layer point as 0..65535 of the display's picture (x, y hold whole numbers).
    Point remotePointWithPoint(Point point) const;
    // A point of the display's picture (0..65535) back to the layer.
    Point translateWithPX(uint16_t x, uint16_t y) const;

    // Takes the content frame, the pen width scale of the shown picture and the event delegate, and
    // enters annotation over the screen before the base's add.
    void addToView(platform::ui::View& parent, std::weak_ptr<KVAnnotationControlDelegate> controlDelegate) override;

    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesMoved(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;

    // The display's strokes (transport queue): converted there, drawn on the main thread.
    void didRemoteAnnotationDownWithPointX(uint16_t x, uint16_t y) override;
    void didRemoteAnnotationMoveWithPointX(uint16_t x, uint16_t y) override;
    void didRemoteAnnotationUpWithPointX(uint16_t x, uint16_t y) override;

private:
    void sendUpEventWithTouches(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event);
    void sendPoint(uint8_t action, Point layerPoint);
    void postRemotePoint(ServerEvent event, uint16_t x, uint16_t y);

    const std::shared_ptr<KVNodeManager> nodeManager_;
    const std::weak_ptr<KVVideoRendering> videoRender_;
    Rect renderingContentFrame_;
    double renderingContentRightEdge_ = 0;
    double renderingContentBottomEdge_ = 0;
    Point lastPoint_;
    bool lastPointOutOfBounds_ = false;
};
