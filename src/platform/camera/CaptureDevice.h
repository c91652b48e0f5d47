#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/FrameSource.h"

namespace platform::camera {

// Which way a camera looks, numbered as the phone platform numbers it.
enum class CaptureDevicePosition : int { Unspecified = 0, Back = 1, Front = 2 };

// One video capture device: what it is called, which way it looks, and how to get its pictures. Each
// session input makes a frame source of its own from it.
//
// The camera screen will add the device's configuration here (zoom, focus and exposure points, flash),
// changed under a lock on the device's configuration queue.
class CaptureDevice {
public:
    using SourceFactory = std::function<std::shared_ptr<FrameSource>()>;

    CaptureDevice(std::string uniqueID, std::string localizedName, CaptureDevicePosition position,
                  SourceFactory factory);

    // A device that shows a picture or plays a video file (KAVELIN_CAMERA_SOURCE), looking back.
    static std::shared_ptr<CaptureDevice> fileDevice(const std::string& path,
                                                     CaptureDevicePosition position = CaptureDevicePosition::Back);
    // A V4L2 camera by its device node (/dev/video0).
    static std::shared_ptr<CaptureDevice> videoDevice(const std::string& node, std::string name,
                                                      CaptureDevicePosition position = CaptureDevicePosition::Unspecified);

    const std::string& uniqueID() const { return uniqueID_; }
    const std::string& localizedName() const { return localizedName_; }
    CaptureDevicePosition position() const { return position_; }

    // A new source of this device's pictures; null when it cannot make one.
    std::shared_ptr<FrameSource> makeFrameSource() const;

    // The video devices present now: as a test set them, else as the setting KAVELIN_CAMERA_SOURCE says
    // ("none": no camera; a file: that file; a device node: that camera), else the system's V4L2 cameras.
    static std::vector<std::shared_ptr<CaptureDevice>> devices();
    // The camera looking back, else the first one; null when there is none.
    static std::shared_ptr<CaptureDevice> defaultDevice();
    // Replaces the discovery by `devices` until called with nullopt.
    static void setDevicesForTesting(std::optional<std::vector<std::shared_ptr<CaptureDevice>>> devices);

private:
    std::string uniqueID_;
    std::string localizedName_;
    CaptureDevicePosition position_;
    SourceFactory factory_;
};

using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

// What discovery finds without a test's list: `configured` is the setting's value (null: not set),
// `deviceFolder` where the V4L2 device nodes are.
std::vector<CaptureDevicePtr> discoverCaptureDevices(const char* configured, const std::string& deviceFolder = "/dev");

}  // namespace platform::camera
