#pragma once

#include "platform/graphics/Geometry.h"

class KVTouchPad;

// What the touch pad and the scroll strip report, on the main thread: pointer moves and scrolls in
// points, and mouse-button events. The first argument is the reporting pad, or null from the strip.
// Every operation is optional.
class KVTouchPadDelegate {
public:
    using Point = platform::graphics::Point;

    virtual ~KVTouchPadDelegate() = default;
    // One finger moved by (dx, dy).
    virtual void touchPadMoveOffset(KVTouchPad* pad, Point offset) { (void)pad, (void)offset; }
    // A scroll of (0, amount).
    virtual void touchPadScrollOffset(KVTouchPad* pad, Point offset) { (void)pad, (void)offset; }
    virtual void touchPadLeftButtonUp(KVTouchPad* pad) { (void)pad; }
    virtual void touchPadLeftButtonDown(KVTouchPad* pad) { (void)pad; }
    virtual void touchPadLeftButtonClick(KVTouchPad* pad) { (void)pad; }
    virtual void touchPadRightButtonUp(KVTouchPad* pad) { (void)pad; }
    virtual void touchPadRightButtonDown(KVTouchPad* pad) { (void)pad; }
    virtual void touchPadRightButtonClick(KVTouchPad* pad) { (void)pad; }
};
