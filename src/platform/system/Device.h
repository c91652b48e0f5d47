#pragma once

#include <string>

// What the app knows about the device it runs on.
namespace platform::system {

// The device's user-visible name: the host name on Linux.
std::string deviceName();

// A UUID made once per install and kept in the app home, so it stays the same across launches.
std::string vendorIdentifier();

// Whether the screen may dim and lock while the app is in front. Kept for the app to read back;
// has no effect on Linux.
void setIdleTimerDisabled(bool disabled);
bool isIdleTimerDisabled();

}  // namespace platform::system
