#pragma once

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

// Pictures of what is on screen.

// The view and its subviews as they are shown now, in an opaque picture of the view's bounds at the
// screen's scale (the mirroring screen's screenshot: the video, the ink and any notice over them).
platform::graphics::Image imageRepresentation(const platform::ui::View& view);

// Every window of the application, in order, drawn where it is on the screen, in a picture of the
// screen's size at the screen's scale. Windows here are laid out in the interface's orientation
// already, so the picture is upright whichever way the screen is turned.
platform::graphics::Image screenshotImage();
