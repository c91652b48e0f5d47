/*
 * Finds the cameras to offer. A configured source wins and yields at most one device; otherwise
 * the device folder is scanned for nodes named "video" followed by a digit, which are ordered by
 * number and kept only when they capture video.
 */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/camera/CaptureDevice.h"
#include "platform/foundation/KVLog.h"

namespace platform::camera {

namespace {

namespace fs = std::filesystem;

// The card name when `node` is a V4L2 device that captures video; nothing for the metadata and output
// nodes a camera driver also makes.
std::optional<std::string> videoCaptureName(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    v4l2_capability capability{};
    int result;
    do {
        result = ::ioctl(fd, VIDIOC_QUERYCAP, &capability);
    } while (result < 0 && errno == EINTR);
    ::close(fd);
    if (result < 0) return std::nullopt;
    // When the driver sets V4L2_CAP_DEVICE_CAPS, capabilities describes the whole device and
    // device_caps this node, so the node's own set is tested.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                           : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return std::nullopt;
    const auto* card = reinterpret_cast<const char*>(capability.card);
    // The card field need not end in a NUL, so its length is bounded by the field's size.
    return std::string(card, strnlen(card, sizeof capability.card));
}

// /dev/video2 sorts after /dev/video10 as text; by number it does not.
long nodeNumber(const fs::path& path) {
    const std::string name = path.filename().string();
    // Parses the digits after the five letters of "video", so "video10" gives 10; only names
    // already checked to have a digit there are passed in.
    return std::strtol(name.c_str() + std::strlen("video"), nullptr, 10);
}

}  // namespace

std::vector<CaptureDevicePtr> discoverCaptureDevices(const char* configured, const std::string& deviceFolder) {
    std::vector<CaptureDevicePtr> found;
    if (configured && *configured) {
        const std::string setting = configured;
        if (setting == "none") return found;
        std::error_code error;
        const auto status = fs::status(setting, error);
        // A configured path that does not exist yields no camera; the folder is not scanned
        // instead.
        if (error || !fs::exists(status)) {
            KVLog("camera source %s: no such file", setting.c_str());
            return found;
        }
        if (fs::is_character_file(status)) {
            // A character device is taken as a camera even when the query fails, and is then named
            // by its path.
            found.push_back(CaptureDevice::videoDevice(setting, videoCaptureName(setting).value_or(setting)));
        } else {
            found.push_back(CaptureDevice::fileDevice(setting));
        }
        return found;
    }

    std::vector<fs::path> nodes;
    std::error_code error;
    // A folder that cannot be read, or an error partway through, ends the scan with what was
    // listed so far.
    for (fs::directory_iterator it(deviceFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("video", 0) == 0 && name.size() > 5 && std::isdigit(static_cast<unsigned char>(name[5])))
            nodes.push_back(it->path());
    }
    std::sort(nodes.begin(), nodes.end(), [](const fs::path& a, const fs::path& b) { return nodeNumber(a) < nodeNumber(b); });
    for (const auto& node : nodes) {
        if (auto name = videoCaptureName(node.string())) found.push_back(CaptureDevice::videoDevice(node.string(), *name));
    }
    return found;
}

}  // namespace platform::camera
