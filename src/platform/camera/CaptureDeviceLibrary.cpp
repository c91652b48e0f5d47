#include "platform/camera/CaptureDeviceLibrary.h"

#include <dlfcn.h>

extern "C" {
#include <libavdevice/version_major.h>
}

#include <map>
#include <mutex>

namespace platform::camera {

namespace {

std::string open(const std::string& name) {
    // Kept for the life of the process: libavformat holds on to the devices it registers.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        return "cannot load " + name + (why ? std::string(" (") + why + ")" : std::string());
    }
    using RegisterAll = void (*)();
    auto registerAll = reinterpret_cast<RegisterAll>(dlsym(library, "avdevice_register_all"));
    if (registerAll == nullptr) return name + " has no avdevice_register_all";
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
