/*
 * Holds the configuration fields behind configMutex_ and, for a device with a control node, passes
 * mode changes to the V4L2 controls by opening the node, querying the control and setting it. The
 * mode, point and monitoring setters need the configuration flag set by lockForConfiguration; they
 * record the value under the mutex and, for modes, reach the hardware only after releasing it.
 * Points of interest and subject-area monitoring are only recorded, as is everything on a device
 * without a control node.
 */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/camera/CaptureDevice.h"
#include "platform/foundation/KVLog.h"

// The configuration of a capture device: recorded here, and for a V4L2 camera handed to its controls.

namespace platform::camera {

namespace {

// Repeats the request while it is cut short by a signal.
int retryingIoctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

bool offersControl(int fd, uint32_t id) {
    v4l2_queryctrl query{};
    query.id = id;
    // QUERYCTRL fails for a control the driver does not have; a control that is present but
    // disabled counts as missing too.
    return retryingIoctl(fd, VIDIOC_QUERYCTRL, &query) == 0 && !(query.flags & V4L2_CTRL_FLAG_DISABLED);
}

// Whether the camera has the control, enabled.
bool hasV4L2Control(const std::string& node, uint32_t id) {
    // The node is opened and closed on every call, so each hasFlash on a V4L2 camera queries the
    // device afresh.
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool offered = offersControl(fd, id);
    ::close(fd);
    return offered;
}

// Sets one control of the camera when it has it and it is enabled; false otherwise.
bool setV4L2Control(const std::string& node, uint32_t id, int32_t value) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = false;
    // False when the node cannot be opened, the control is missing or disabled, or the driver
    // refuses the value; callers use the result only to pick a fallback.
    if (offersControl(fd, id)) {
        v4l2_control control{};
        control.id = id;
        control.value = value;
        done = retryingIoctl(fd, VIDIOC_S_CTRL, &control) == 0;
    }
    ::close(fd);
    return done;
}

void applyFocusMode(const std::string& node, CaptureFocusMode mode) {
    if (node.empty()) return;
    switch (mode) {
    case CaptureFocusMode::Locked: setV4L2Control(node, V4L2_CID_FOCUS_AUTO, 0); break;
    case CaptureFocusMode::AutoFocus:
        // One focus run: a camera that can be told to focus once is; else it focuses by itself.
        if (!setV4L2Control(node, V4L2_CID_AUTO_FOCUS_START, 1)) setV4L2Control(node, V4L2_CID_FOCUS_AUTO, 1);
        break;
    case CaptureFocusMode::ContinuousAutoFocus: setV4L2Control(node, V4L2_CID_FOCUS_AUTO, 1); break;
    }
}

void applyExposureMode(const std::string& node, CaptureExposureMode mode) {
    if (node.empty()) return;
    // Locked means manual exposure; AutoExpose and ContinuousAutoExposure are treated alike,
    // trying full auto first and then aperture priority.
    if (mode == CaptureExposureMode::Locked) {
        setV4L2Control(node, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL);
        return;
    }
    // Most webcams offer only the aperture-priority automatic mode.
    if (!setV4L2Control(node, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO))
        setV4L2Control(node, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY);
}

// V4L2 has no automatic flash: on and auto both leave the LED in flash mode, off turns it off.
void applyFlashMode(const std::string& node, CaptureFlashMode mode) {
    if (node.empty()) return;
    setV4L2Control(node, V4L2_CID_FLASH_LED_MODE,
                   mode == CaptureFlashMode::Off ? V4L2_FLASH_LED_MODE_NONE : V4L2_FLASH_LED_MODE_FLASH);
}

graphics::Point clampedPoint(graphics::Point point) {
    // Each coordinate is clamped on its own, e.g. (1.4, -0.2) becomes (1, 0).
    return {std::clamp(point.x, 0.0, 1.0), std::clamp(point.y, 0.0, 1.0)};
}

}  // namespace

double CaptureDevice::videoMaxScaleAndCropFactor() const {
    std::lock_guard lock(configMutex_);
    return maxScaleAndCropFactor_;
}

void CaptureDevice::setVideoMaxScaleAndCropFactor(double factor) {
    std::lock_guard lock(configMutex_);
    // A factor below 1 is raised to 1, e.g. 0.5 is stored as 1.0; this setter needs no
    // configuration lock.
    maxScaleAndCropFactor_ = std::max(1.0, factor);
}

bool CaptureDevice::lockForConfiguration(std::string* error) {
    std::lock_guard lock(configMutex_);
    // The flag records no owner: any second lock fails, even from the holder, and
    // unlockForConfiguration clears it whoever calls.
    if (locked_) {
        if (error) *error = "the device is locked for configuration by another client";
        return false;
    }
    locked_ = true;
    return true;
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(configMutex_);
    locked_ = false;
}

bool CaptureDevice::isLockedForConfiguration() const {
    std::lock_guard lock(configMutex_);
    return locked_;
}

bool CaptureDevice::checkLocked(const char* what) const {
    // The caller holds configMutex_; the lock tested here is the configuration flag, not the
    // mutex.
    if (locked_) return true;
    KVLog("capture device %s: %s without the configuration lock, not changed", uniqueID_.c_str(), what);
    return false;
}

bool CaptureDevice::isFocusModeSupported(CaptureFocusMode mode) const {
    // Every value of the enum is accepted; the camera is not asked.
    return mode == CaptureFocusMode::Locked || mode == CaptureFocusMode::AutoFocus ||
           mode == CaptureFocusMode::ContinuousAutoFocus;
}

bool CaptureDevice::isExposureModeSupported(CaptureExposureMode mode) const {
    return mode == CaptureExposureMode::Locked || mode == CaptureExposureMode::AutoExpose ||
           mode == CaptureExposureMode::ContinuousAutoExposure;
}

CaptureFocusMode CaptureDevice::focusMode() const {
    std::lock_guard lock(configMutex_);
    return focusMode_;
}

graphics::Point CaptureDevice::focusPointOfInterest() const {
    std::lock_guard lock(configMutex_);
    return focusPoint_;
}

CaptureExposureMode CaptureDevice::exposureMode() const {
    std::lock_guard lock(configMutex_);
    return exposureMode_;
}

graphics::Point CaptureDevice::exposurePointOfInterest() const {
    std::lock_guard lock(configMutex_);
    return exposurePoint_;
}

bool CaptureDevice::isSubjectAreaChangeMonitoringEnabled() const {
    std::lock_guard lock(configMutex_);
    return subjectAreaMonitoring_;
}

bool CaptureDevice::hasFlash() const {
    // For a V4L2 camera the answer comes from the device, and setHasFlash does not change it.
    if (!controlNode_.empty()) return hasV4L2Control(controlNode_, V4L2_CID_FLASH_LED_MODE);
    std::lock_guard lock(configMutex_);
    return standInFlash_;
}

void CaptureDevice::setHasFlash(bool hasFlash) {
    std::lock_guard lock(configMutex_);
    standInFlash_ = hasFlash;
}

CaptureFlashMode CaptureDevice::flashMode() const {
    std::lock_guard lock(configMutex_);
    return flashMode_;
}

void CaptureDevice::setFocusMode(CaptureFocusMode mode) {
    {
        std::lock_guard lock(configMutex_);
        if (!checkLocked("focus mode")) return;
        focusMode_ = mode;
    }
    // The hardware call runs after the mutex is released; the recorded mode stays even when the
    // camera lacks the control or refuses it.
    applyFocusMode(controlNode_, mode);
}

void CaptureDevice::setFocusPointOfInterest(graphics::Point point) {
    std::lock_guard lock(configMutex_);
    // Only recorded: no control is set for a point of interest.
    if (checkLocked("focus point")) focusPoint_ = clampedPoint(point);
}

void CaptureDevice::setExposureMode(CaptureExposureMode mode) {
    {
        std::lock_guard lock(configMutex_);
        if (!checkLocked("exposure mode")) return;
        exposureMode_ = mode;
    }
    applyExposureMode(controlNode_, mode);
}

void CaptureDevice::setExposurePointOfInterest(graphics::Point point) {
    std::lock_guard lock(configMutex_);
    if (checkLocked("exposure point")) exposurePoint_ = clampedPoint(point);
}

void CaptureDevice::setSubjectAreaChangeMonitoringEnabled(bool enabled) {
    std::lock_guard lock(configMutex_);
    if (checkLocked("subject area monitoring")) subjectAreaMonitoring_ = enabled;
}

void CaptureDevice::setFlashMode(CaptureFlashMode mode) {
    {
        std::lock_guard lock(configMutex_);
        if (!checkLocked("flash mode")) return;
        flashMode_ = mode;
    }
    applyFlashMode(controlNode_, mode);
}

}  // namespace platform::camera
