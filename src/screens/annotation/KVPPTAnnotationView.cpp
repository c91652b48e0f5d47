/*
 * Connects the slide annotation layer to the engine: the layer's own bounds are the slide, so
 * points go out as 0..65535 of the layer's size and come back by the reverse scale. The size is
 * kept in atomics, written by the constructor and boundsSizeDidChange and read by the display's
 * callbacks on the transport queue. Touches are drawn as they are, while the copy sent is confined
 * to the slide first.
 */
#include "screens/annotation/KVPPTAnnotationView.h"

#include "platform/foundation/MainThread.h"
#include "screens/annotation/KVAnnotationCoordinates.h"
#include "screens/annotation/KVTouchLocation.h"

using platform::ui::TouchEvent;
using platform::ui::TouchSet;

std::shared_ptr<KVPPTAnnotationView> KVPPTAnnotationView::create(const Rect& frame,
                                                                 std::shared_ptr<KVAnnotationManager> manager) {
    // Unlike the screen layer, create sets no event delegate; addToView does.
    return platform::foundation::makeReleasedOnMain<KVPPTAnnotationView>(frame, std::move(manager));
}

KVPPTAnnotationView::KVPPTAnnotationView(const Rect& frame, std::shared_ptr<KVAnnotationManager> manager)
    : KVAnnotationView(frame, std::move(manager)) {
    // Stored at once, so a display point that arrives before any resize is scaled by the real
    // size.
    pptWidth_ = bounds().size.width;
    pptHeight_ = bounds().size.height;
}

void KVPPTAnnotationView::boundsSizeDidChange(const Size& old) {
    // The base runs first, then the new size serves the conversions both ways.
    KVAnnotationView::boundsSizeDidChange(old);
    pptWidth_ = bounds().size.width;
    pptHeight_ = bounds().size.height;
}

KVPPTAnnotationView::Point KVPPTAnnotationView::convertToRemotePointWithPoint(Point point) const {
    using namespace KVAnnotationCoordinates;
    const double width = pptWidth(), height = pptHeight();
    // correctValue confines each coordinate to the slide before scaling, so a finger past an edge
    // is sent on that edge.
    return {static_cast<double>(fractionToWire(correctValue(point.x, width), width)),
            static_cast<double>(fractionToWire(correctValue(point.y, height), height))};
}

KVPPTAnnotationView::Point KVPPTAnnotationView::convertToLocalPointWithPointX(uint16_t x, uint16_t y) const {
    // Example: width 1024 and x 32768 give about 512.008; x 65535 gives the full width.
    return {x * (pptWidth() / 65535), y * (pptHeight() / 65535)};
}

void KVPPTAnnotationView::addToView(platform::ui::View& parent,
                                    std::weak_ptr<KVAnnotationControlDelegate> controlDelegate) {
    manager()->setEventDelegate(std::static_pointer_cast<KVPPTAnnotationView>(shared_from_this()));
    // false selects annotation over a slide; the screen layer sends true.
    manager()->sendEnterAnnotationMessage(false);
    KVAnnotationView::addToView(parent, std::move(controlDelegate));
}

// The drawing takes the touch point as it is; only the point sent is confined to the slide.

void KVPPTAnnotationView::touchesBegan(const TouchSet& touches, const TouchEvent& event) {
    const Point p = kvTouchLocation(touches, event, this);
    // Drawn at the raw point, so the local stroke may run past the slide while the one sent stops
    // at its edge.
    drawDownEventAtPoint(p);
    const Point remote = convertToRemotePointWithPoint(p);
    manager()->sendPPTDownEventAtPointX(static_cast<uint16_t>(remote.x), static_cast<uint16_t>(remote.y));
}

void KVPPTAnnotationView::touchesMoved(const TouchSet& touches, const TouchEvent& event) {
    const Point p = kvTouchLocation(touches, event, this);
    drawMoveEventAtPoint(p);
    const Point remote = convertToRemotePointWithPoint(p);
    manager()->sendPPTMoveEventAtPointX(static_cast<uint16_t>(remote.x), static_cast<uint16_t>(remote.y));
}

void KVPPTAnnotationView::endStroke(const TouchSet& touches, const TouchEvent& event) {
    const Point p = kvTouchLocation(touches, event, this);
    // Shared by ended and cancelled, so every stroke sent gets an up.
    drawUpEventAtPoint(p);
    const Point remote = convertToRemotePointWithPoint(p);
    manager()->sendPPTUpEventAtPointX(static_cast<uint16_t>(remote.x), static_cast<uint16_t>(remote.y));
}

void KVPPTAnnotationView::touchesEnded(const TouchSet& touches, const TouchEvent& event) { endStroke(touches, event); }

void KVPPTAnnotationView::touchesCancelled(const TouchSet& touches, const TouchEvent& event) {
    endStroke(touches, event);
}

void KVPPTAnnotationView::postRemotePoint(ServerEvent event, uint16_t x, uint16_t y) {
    // A slide of no size has nowhere to put the strokes.
    if (!(pptWidth() > 0 && pptHeight() > 0)) return;
    // Converted on the calling queue from the atomically read size; drawing goes through
    // postServerEvent.
    postServerEvent(event, convertToLocalPointWithPointX(x, y));
}

void KVPPTAnnotationView::didRemoteAnnotationDownWithPointX(uint16_t x, uint16_t y) {
    postRemotePoint(ServerEvent::Down, x, y);
}

void KVPPTAnnotationView::didRemoteAnnotationMoveWithPointX(uint16_t x, uint16_t y) {
    postRemotePoint(ServerEvent::Move, x, y);
}

void KVPPTAnnotationView::didRemoteAnnotationUpWithPointX(uint16_t x, uint16_t y) {
    postRemotePoint(ServerEvent::Up, x, y);
}
