#pragma once

namespace platform::system {

// A short vibration (the system's vibrate sound). Linux has no vibrator: it writes the log line
// "vibrate" and counts, so that tests can see it happen.
void vibrate();
// Vibrations asked for since the process started.
unsigned vibrationCount();

}  // namespace platform::system
