#pragma once

#include "platform/graphics/Geometry.h"
#include "platform/ui/Touch.h"

// Where the finger of a touch event is, in `view`: one of the changed touches, else one of the event's.
inline platform::graphics::Point kvTouchLocation(const platform::ui::TouchSet& touches,
                                                 const platform::ui::TouchEvent& event,
                                                 const platform::ui::View* view) {
    const platform::ui::TouchSet& set = touches.empty() ? event.allTouches() : touches;
    return set.empty() ? platform::graphics::Point{} : set.front()->locationInView(view);
}
