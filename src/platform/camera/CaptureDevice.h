#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/FrameSource.h"
#include "platform/graphics/Geometry.h"

namespace platform::camera {

// Which way a camera looks, numbered as the phone platform numbers it.
enum class CaptureDevicePosition : int { Unspecified = 0, Back = 1, Front = 2 };

// One video capture device: what it is called, which way it looks, and how to get its pictures. Each
// session input makes a frame source of its own from it.
//
// Focus, exposure and flash modes, numbered as the phone platform numbers them.
enum class CaptureFocusMode : int { Locked = 0, AutoFocus = 1, ContinuousAutoFocus = 2 };
enum class CaptureExposureMode : int { Locked = 0, AutoExpose = 1, ContinuousAutoExposure = 2 };
enum class CaptureFlashMode : int { Off = 0, On = 1, Auto = 2 };

// One video capture device: what it is called, which way it looks, how to get its pictures, and its
// configuration (zoom limit, focus and exposure points and modes, flash), which is changed only while
// the device is locked for configuration. Each session input makes a frame source of its own from it.
// Points of interest are fractions (0…1) of the sensor's landscape picture. A V4L2 camera gets the
// focus, exposure and flash modes through its controls where it has them; the stand-ins record them.
// Any thread.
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

    // --- Configuration
    // The largest zoom (scale-and-crop factor) a still picture can take.
    double videoMaxScaleAndCropFactor() const;
    void setVideoMaxScaleAndCropFactor(double factor);
    // Only one client at a time: false (and why, in `error`) while another holds the lock.
    bool lockForConfiguration(std::string* error = nullptr);
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;

    bool isFocusPointOfInterestSupported() const { return true; }
    bool isFocusModeSupported(CaptureFocusMode mode) const;
    CaptureFocusMode focusMode() const;
    graphics::Point focusPointOfInterest() const;
    bool isExposurePointOfInterestSupported() const { return true; }
    bool isExposureModeSupported(CaptureExposureMode mode) const;
    CaptureExposureMode exposureMode() const;
    graphics::Point exposurePointOfInterest() const;
    bool isSubjectAreaChangeMonitoringEnabled() const;
    // A V4L2 camera has a flash when it offers the flash LED's mode control; a stand-in when it was given
    // one (setHasFlash).
    bool hasFlash() const;
    void setHasFlash(bool hasFlash);
    CaptureFlashMode flashMode() const;

    // Each setter needs the configuration lock: without it the change is logged and not made.
    void setFocusMode(CaptureFocusMode mode);
    void setFocusPointOfInterest(graphics::Point point);
    void setExposureMode(CaptureExposureMode mode);
    void setExposurePointOfInterest(graphics::Point point);
    void setSubjectAreaChangeMonitoringEnabled(bool enabled);
    void setFlashMode(CaptureFlashMode mode);

    // The V4L2 device node whose controls take the modes; empty for the stand-ins.
    const std::string& controlNode() const { return controlNode_; }
    void setControlNode(std::string node) { controlNode_ = std::move(node); }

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
    std::string controlNode_;

    // The configuration.
    bool checkLocked(const char* what) const;
    mutable std::mutex configMutex_;
    bool locked_ = false;
    double maxScaleAndCropFactor_ = 16.0;
    CaptureFocusMode focusMode_ = CaptureFocusMode::ContinuousAutoFocus;
    CaptureExposureMode exposureMode_ = CaptureExposureMode::ContinuousAutoExposure;
    CaptureFlashMode flashMode_ = CaptureFlashMode::Off;
    bool standInFlash_ = false;
    graphics::Point focusPoint_{0.5, 0.5};
    graphics::Point exposurePoint_{0.5, 0.5};
    bool subjectAreaMonitoring_ = false;
};

using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

// What discovery finds without a test's list: `configured` is the setting's value (null: not set),
// `deviceFolder` where the V4L2 device nodes are.
std::vector<CaptureDevicePtr> discoverCaptureDevices(const char* configured, const std::string& deviceFolder = "/dev");

}  // namespace platform::camera
