#include "platform/camera/CaptureDeviceLibrary.h"

extern "C" {
#include <libavdevice/version_major.h>
}

#include "platform/media/SharedLibrary.h"

namespace platform::camera {

namespace {

struct CaptureDevices {
    void (*registerAll)() = nullptr;
};

// Runs once per library file, when it is first loaded: libavformat holds on to the devices it registers.
void registerDevices(void* library, CaptureDevices& devices, std::string& missing) {
    media::bindFunction(library, "avdevice_register_all", devices.registerAll, missing);
    if (devices.registerAll) devices.registerAll();
}

}  // namespace

const std::string& captureDeviceLibraryName() {
    static const std::string name = "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR);
    return name;
}

std::string loadCaptureDeviceLibrary(const std::string& name) {
    std::string error;
    media::loadFunctionTable<CaptureDevices>(name, {"avdevice_version", LIBAVDEVICE_VERSION_MAJOR}, &registerDevices,
                                             &error);
    return error;
}

}  // namespace platform::camera
