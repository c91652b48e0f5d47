/*
 * Forwards laser-pointer touches to the display and draws nothing itself. Each touch phase is
 * located in the view, scaled against the view's size onto 0..65535 and sent through the
 * annotation manager with the matching action. The size is recorded at construction and again on
 * every resize.
 */
#include "screens/annotation/KVLaserpenView.h"

#include "screens/annotation/KVAnnotationCoordinates.h"
#include "screens/annotation/KVTouchLocation.h"

using platform::ui::TouchEvent;
using platform::ui::TouchSet;

KVLaserpenView::KVLaserpenView(const Rect& frame, std::shared_ptr<KVAnnotationManager> manager)
    : View(frame),
      manager_(manager ? std::move(manager) : KVAnnotationManager::sharedInstance().shared_from_this()) {
    setBackgroundColor(platform::graphics::Color::clear());
    pptWidth_ = bounds().size.width;
    pptHeight_ = bounds().size.height;
}

void KVLaserpenView::boundsSizeDidChange(const Size& old) {
    View::boundsSizeDidChange(old);
    // The size is kept in step with the bounds, so a resized slide still maps its edges to 0 and
    // 65535.
    pptWidth_ = bounds().size.width;
    pptHeight_ = bounds().size.height;
}

KVLaserpenView::Point KVLaserpenView::convertToRemotePointWithPoint(Point point) const {
    using KVAnnotationCoordinates::fractionToWire;
    // Example: a touch at x 100 in a 400-point-wide view gives 16383; a zero width gives 0.
    return {static_cast<double>(fractionToWire(point.x, pptWidth())),
            static_cast<double>(fractionToWire(point.y, pptHeight()))};
}

void KVLaserpenView::send(uint8_t action, const TouchSet& touches, const TouchEvent& event) {
    const Point remote = convertToRemotePointWithPoint(kvTouchLocation(touches, event, this));
    // The values are already within 0..65535, so the casts lose nothing.
    manager_->sendEventMessageWithAction(action, static_cast<uint16_t>(remote.x), static_cast<uint16_t>(remote.y));
}

void KVLaserpenView::touchesBegan(const TouchSet& touches, const TouchEvent& event) {
    send(KVAnnotationEventLaserpenDown, touches, event);
}

void KVLaserpenView::touchesMoved(const TouchSet& touches, const TouchEvent& event) {
    send(KVAnnotationEventLaserpenMove, touches, event);
}

void KVLaserpenView::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
    send(KVAnnotationEventLaserpenUp, touches, event);
}

void KVLaserpenView::touchesCancelled(const TouchSet& touches, const TouchEvent& event) {
    // A cancelled touch sends up like a lift, so the display's pointer is released either way.
    send(KVAnnotationEventLaserpenUp, touches, event);
}
