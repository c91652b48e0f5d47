/*
 * Builds devices whose factory makes a MediaFrameSource for a file or a V4L2 node. Lists them from
 * a test list kept in a mutex-guarded static, or else from discovery driven by
 * KAVELIN_CAMERA_SOURCE.
 */
#include "platform/camera/CaptureDevice.h"

#include <cstdlib>
#include <mutex>

#include "platform/camera/MediaFrameSource.h"

namespace platform::camera {

namespace {

std::mutex& testDevicesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::vector<CaptureDevicePtr>>& testDevices() {
    static std::optional<std::vector<CaptureDevicePtr>> devices;
    return devices;
}

}  // namespace

CaptureDevice::CaptureDevice(std::string uniqueID, std::string localizedName, CaptureDevicePosition position,
                             SourceFactory factory)
    : uniqueID_(std::move(uniqueID)),
      localizedName_(std::move(localizedName)),
      position_(position),
      factory_(std::move(factory)) {}

CaptureDevicePtr CaptureDevice::fileDevice(const std::string& path, CaptureDevicePosition position) {
    // The factory keeps its own copy of the path, so each makeFrameSource call makes a fresh
    // source.
    return std::make_shared<CaptureDevice>("file:" + path, path, position, [path] {
        return std::make_shared<MediaFrameSource>(MediaFrameSource::Kind::File, path);
    });
}

CaptureDevicePtr CaptureDevice::videoDevice(const std::string& node, std::string name, CaptureDevicePosition position) {
    auto device = std::make_shared<CaptureDevice>("v4l2:" + node, std::move(name), position, [node] {
        return std::make_shared<MediaFrameSource>(MediaFrameSource::Kind::VideoDevice, node);
    });
    // Setting the node as control node sends focus, exposure and flash modes to this camera's
    // controls.
    device->setControlNode(node);
    return device;
}

std::shared_ptr<FrameSource> CaptureDevice::makeFrameSource() const { return factory_ ? factory_() : nullptr; }

std::vector<CaptureDevicePtr> CaptureDevice::devices() {
    {
        std::lock_guard lock(testDevicesMutex());
        // The test list is copied out under the lock; discovery runs after the lock is released.
        if (testDevices()) return *testDevices();
    }
    return discoverCaptureDevices(std::getenv("KAVELIN_CAMERA_SOURCE"));
}

CaptureDevicePtr CaptureDevice::defaultDevice() {
    const auto all = devices();
    for (const auto& device : all)
        if (device->position() == CaptureDevicePosition::Back) return device;
    return all.empty() ? nullptr : all.front();
}

void CaptureDevice::setDevicesForTesting(std::optional<std::vector<CaptureDevicePtr>> devices) {
    std::lock_guard lock(testDevicesMutex());
    testDevices() = std::move(devices);
}

}  // namespace platform::camera
