/*
 * Connects the screen annotation layer to the engine, the connected display and the video
 * renderer. Touches are located in the layer, checked against the rectangle where the renderer
 * shows the display's picture, drawn locally and sent as 0..65535 points of that picture. The
 * display's own points travel the other way through translateWithPX and postServerEvent.
 * lastPoint_ and lastPointOutOfBounds_ carry the finger's state from one touch callback to the
 * next, so touchesBegan must run before a stroke's moves and up. followShownPicture must have run
 * for the content frame to match the picture.
 */
#include "screens/annotation/KVLocalAnnotationView.h"

#include <cmath>

#include "mirroring/KVMirroringManager.h"
#include "platform/foundation/MainThread.h"
#include "screens/annotation/KVAnnotationCoordinates.h"
#include "screens/annotation/KVTouchLocation.h"

using platform::ui::TouchEvent;
using platform::ui::TouchSet;

namespace {

// Fills only the members left null, so a caller can replace any one of the three and keep the
// process-wide others.
KVLocalAnnotationViewEnvironment withDefaults(KVLocalAnnotationViewEnvironment env) {
    if (!env.manager) env.manager = KVAnnotationManager::sharedInstance().shared_from_this();
    if (!env.nodeManager) env.nodeManager = KVNodeManager::sharedInstance().shared_from_this();
    if (!env.videoRender) env.videoRender = KVMirroringManager::sharedInstance().renderer();
    return env;
}

}  // namespace

std::shared_ptr<KVLocalAnnotationView> KVLocalAnnotationView::create(const Rect& frame, Environment environment) {
    // The delegate is set after construction because shared_from_this has no owner inside the
    // constructor.
    auto view = platform::foundation::makeReleasedOnMain<KVLocalAnnotationView>(frame, withDefaults(std::move(environment)));
    view->manager()->setEventDelegate(view);
    return view;
}

KVLocalAnnotationView::KVLocalAnnotationView(const Rect& frame, Environment environment)
    : KVAnnotationView(frame, environment.manager),
      nodeManager_(std::move(environment.nodeManager)),
      videoRender_(environment.videoRender) {}

KVLocalAnnotationView::Size KVLocalAnnotationView::remoteResolution() const {
    auto node = nodeManager_ ? nodeManager_->connectedNode() : nullptr;
    // No node gives (0, 0), which calculateContentFrameAndEdge turns into a frame of no area and
    // postRemotePoint into a skip.
    if (!node) return {};
    const KVNode::Size resolution = node->resolution();
    return {resolution.width, resolution.height};
}

// ---------------------------------------------------------------------------------------------------------
// Geometry

void KVLocalAnnotationView::calculateContentFrameAndEdge() {
    auto renderer = videoRender();
    const Size resolution = remoteResolution();
    if (!renderer) {
        // Without a renderer the frame is empty, so no touch counts as inside the picture and
        // nothing is drawn or sent.
        renderingContentFrame_ = Rect::zero();
        renderingContentRightEdge_ = renderingContentBottomEdge_ = 0;
        return;
    }
    const Point topLeft = renderer->pointInRenderingView({0, 0});
    // The far corner converted is the resolution itself; with a (0, 0) resolution both corners
    // land on the same point and the frame has no area.
    const Point bottomRight = renderer->pointInRenderingView({resolution.width, resolution.height});
    renderingContentFrame_ = Rect(topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y);
    renderingContentRightEdge_ = bottomRight.x;
    renderingContentBottomEdge_ = bottomRight.y;
}

bool KVLocalAnnotationView::isInsidePicture(Point point) const { return renderingContentFrame_.contains(point); }

KVLocalAnnotationView::Point KVLocalAnnotationView::caculateEdgePointWithCurrentPoint(Point point) const {
    const Point last = lastPoint_;
    const Rect& frame = renderingContentFrame_;
    // Midpoints of the last and current points stand in for where the line between them crosses
    // the edge. Example: minX 100, last (120, 300), point (80, 340) gives (100, 320). When called
    // with lastPoint_ itself, the midpoint is that point's own coordinate, so the edge is the last
    // point moved straight onto the crossed side. A point exactly on the right or bottom edge
    // counts as outside yet matches no branch, and comes back unchanged.
    Point edge = point;
    if (point.x < frame.minX()) {
        edge = {frame.minX(), (last.y + point.y) / 2};
    } else if (point.x > renderingContentRightEdge_) {
        edge = {renderingContentRightEdge_, (last.y + point.y) / 2};
    }
    // A corner: the second step wins and the x becomes the midpoint, which may lie outside the picture;
    // remotePointWithPoint keeps such a point inside 0..65535.
    if (point.y < frame.minY()) {
        edge = {(last.x + point.x) / 2, frame.minY()};
    } else if (point.y > renderingContentBottomEdge_) {
        edge = {(last.x + point.x) / 2, renderingContentBottomEdge_};
    }
    return edge;
}

KVLocalAnnotationView::Point KVLocalAnnotationView::remotePointWithPoint(Point point) const {
    auto renderer = videoRender();
    if (!renderer) return {};
    // The renderer maps the layer point to a pixel of the display's picture; fractionToWire scales
    // that pixel against the resolution onto 0..65535.
    const Point pixel = renderer->pointInContentFrame(point);
    const Size resolution = remoteResolution();
    return {static_cast<double>(KVAnnotationCoordinates::fractionToWire(pixel.x, resolution.width)),
            static_cast<double>(KVAnnotationCoordinates::fractionToWire(pixel.y, resolution.height))};
}

KVLocalAnnotationView::Point KVLocalAnnotationView::translateWithPX(uint16_t x, uint16_t y) const {
    auto renderer = videoRender();
    if (!renderer) return {};
    const Size resolution = remoteResolution();
    // Computed in float and then widened. Example: x 32768 with width 1920 gives about 960, which
    // the renderer then places in the layer.
    const double px = static_cast<float>(x) / 65535.0f * resolution.width;
    const double py = static_cast<float>(y) / 65535.0f * resolution.height;
    return renderer->pointInRenderingView({px, py});
}

// ---------------------------------------------------------------------------------------------------------
// Adding

void KVLocalAnnotationView::followShownPicture() {
    calculateContentFrameAndEdge();
    // The pen width follows the renderer's scale, so a stroke keeps the display's width at the
    // shown size.
    if (auto renderer = videoRender()) setPenWidthScale(static_cast<float>(renderer->rvscale()));
}

void KVLocalAnnotationView::addToView(platform::ui::View& parent,
                                      std::weak_ptr<KVAnnotationControlDelegate> controlDelegate) {
    followShownPicture();
    // Shown again after the slide layer took the display's strokes: they come here again.
    manager()->setEventDelegate(std::static_pointer_cast<KVLocalAnnotationView>(shared_from_this()));
    // true selects annotation over the screen; the slide layer sends false.
    manager()->sendEnterAnnotationMessage(true);
    KVAnnotationView::addToView(parent, std::move(controlDelegate));
}

// ---------------------------------------------------------------------------------------------------------
// Touches

void KVLocalAnnotationView::sendPoint(uint8_t action, Point layerPoint) {
    const Point remote = remotePointWithPoint(layerPoint);
    // The casts drop any fraction of the wire coordinate.
    manager()->sendEventMessageWithAction(action, static_cast<uint16_t>(remote.x), static_cast<uint16_t>(remote.y));
}

void KVLocalAnnotationView::touchesBegan(const TouchSet& touches, const TouchEvent& event) {
    const Point p = kvTouchLocation(touches, event, this);
    // The display's size is read at each touch, so the picture's place follows a new stream size or a
    // zoom, and the pen keeps the display's width at the picture's scale.
    followShownPicture();
    if (isInsidePicture(p)) {
        drawDownEventAtPoint(p);
        lastPointOutOfBounds_ = false;
        // The down is drawn before it is sent, and the flag is cleared so the next move continues
        // this stroke.
        sendPoint(KVAnnotationEventScreenDown, p);
    } else {
        // A touch that starts outside opens no stroke; a later move inside opens one at the edge.
        lastPointOutOfBounds_ = true;
    }
    // Stored in both cases, since a later crossing takes its edge point from it.
    lastPoint_ = p;
}

void KVLocalAnnotationView::touchesMoved(const TouchSet& touches, const TouchEvent& event) {
    const Point p = kvTouchLocation(touches, event, this);
    const bool inside = isInsidePicture(p);
    if (inside && !lastPointOutOfBounds_) {
        drawMoveEventAtPoint(p);
        sendPoint(KVAnnotationEventScreenMove, p);
    } else if (inside) {
        // The finger comes back: a new stroke starts where it crossed the edge.
        const Point edge = caculateEdgePointWithCurrentPoint(lastPoint_);
        // The edge comes from the last outside point alone, so the new stroke starts on the side
        // the finger crossed from.
        drawDownEventAtPoint(edge);
        sendPoint(KVAnnotationEventScreenDown, edge);
    } else if (!lastPointOutOfBounds_) {
        // The finger leaves: the stroke ends where it crosses the edge.
        const Point edge = caculateEdgePointWithCurrentPoint(p);
        // Move, then up, at the edge, so the display's stroke is closed as the finger leaves; a
        // finger that stays outside matches no branch and sends nothing.
        drawMoveEventAtPoint(edge);
        sendPoint(KVAnnotationEventScreenMove, edge);
        drawUpEventAtPoint(edge);
        sendPoint(KVAnnotationEventScreenUp, edge);
    }
    // Updated after every branch, so the next move compares against this one.
    lastPointOutOfBounds_ = !inside;
    lastPoint_ = p;
}

void KVLocalAnnotationView::sendUpEventWithTouches(const TouchSet& touches, const TouchEvent& event) {
    const Point p = kvTouchLocation(touches, event, this);
    // A finger whose last step was outside the picture has no stroke open (it ended at the edge, or never
    // began): lifting it ends nothing, wherever it lifts.
    if (lastPointOutOfBounds_) {
        lastPoint_ = {};
        return;
    }
    if (isInsidePicture(p)) {
        drawUpEventAtPoint(p);
        sendPoint(KVAnnotationEventScreenUp, p);
    } else {
        const Point edge = caculateEdgePointWithCurrentPoint(p);
        drawUpEventAtPoint(edge);
        sendPoint(KVAnnotationEventScreenUp, edge);
        // Lifted outside the picture, the stroke is closed at the edge just as touchesMoved would
        // close it.
        lastPointOutOfBounds_ = true;
    }
    // Cleared at every lift; touchesBegan sets it again before any move reads it.
    lastPoint_ = {};
}

void KVLocalAnnotationView::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
    // Ended and cancelled close the stroke alike, so an interrupted touch still sends the display
    // its up.
    sendUpEventWithTouches(touches, event);
}

void KVLocalAnnotationView::touchesCancelled(const TouchSet& touches, const TouchEvent& event) {
    sendUpEventWithTouches(touches, event);
}

// ---------------------------------------------------------------------------------------------------------
// The display's strokes

void KVLocalAnnotationView::postRemotePoint(ServerEvent event, uint16_t x, uint16_t y) {
    // Without the display's size there is no place to put its strokes.
    const Size resolution = remoteResolution();
    if (!(resolution.width > 0 && resolution.height > 0)) return;
    // The conversion runs on the calling transport queue; postServerEvent receives the layer point
    // already converted.
    postServerEvent(event, translateWithPX(x, y));
}

void KVLocalAnnotationView::didRemoteAnnotationDownWithPointX(uint16_t x, uint16_t y) {
    // The three callbacks only name their event; the size check and the conversion are shared in
    // postRemotePoint.
    postRemotePoint(ServerEvent::Down, x, y);
}

void KVLocalAnnotationView::didRemoteAnnotationMoveWithPointX(uint16_t x, uint16_t y) {
    postRemotePoint(ServerEvent::Move, x, y);
}

void KVLocalAnnotationView::didRemoteAnnotationUpWithPointX(uint16_t x, uint16_t y) {
    postRemotePoint(ServerEvent::Up, x, y);
}
