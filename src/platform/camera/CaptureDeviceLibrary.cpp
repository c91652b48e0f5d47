#include "platform/camera/CaptureDeviceLibrary.h"

extern "C" {
#include <libavdevice/version_major.h>
}

#include <map>
#include <mutex>

#include "platform/media/SharedLibrary.h"

namespace platform::camera {

namespace {

std::string open(const std::string& name) {
    // Kept for the life of the process: libavformat holds on to the devices it registers.
    std::string error;
    void* library = media::openLibrary(name, error);
    if (library == nullptr) return error;
    void (*registerAll)() = nullptr;
    std::string missing;
    media::bindFunction(library, "avdevice_register_all", registerAll, missing);
    if (registerAll == nullptr) return name + " has no " + missing;
    registerAll();
    return {};
}

}  // namespace

const std::string& captureDeviceLibraryName() {
    static const std::string name = "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR);
    return name;
}

std::string loadCaptureDeviceLibrary(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::string> outcomes;
    std::lock_guard lock(mutex);
    auto found = outcomes.find(name);
    if (found == outcomes.end()) found = outcomes.emplace(name, open(name)).first;
    return found->second;
}

}  // namespace platform::camera
