#pragma once

#include <string>

namespace platform::camera {

// libavdevice brings the V4L2 camera input to libavformat, and with it some two hundred shared objects
// (filters, sound servers, X and console outputs) that the dynamic linker would load at every start of
// the app, camera or not. It is opened instead the first time a camera is used.

// The file name of the libavdevice our headers were made for ("libavdevice.so.59").
const std::string& captureDeviceLibraryName();

// Opens `name` once and registers its devices with libavformat; later calls answer what the first call
// for that name did. Empty when the devices are registered, else why not. Any thread.
std::string loadCaptureDeviceLibrary(const std::string& name = captureDeviceLibraryName());

}  // namespace platform::camera
