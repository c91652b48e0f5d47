#pragma once

namespace platform::camera {

// Which way up a preview or a still picture shows the camera's picture, numbered as the phone platform
// numbers it.
enum class CaptureVideoOrientation : int { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

}  // namespace platform::camera
