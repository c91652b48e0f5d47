#pragma once

// Declares the launch-mode picker's layouts: "LaunchModeView" (the panel with its list, binding the
// outlets of the KVLaunchModeController that loads it) and "LaunchModeCell" (a row).
void registerLaunchModeNibs();
