#pragma once

#include <filesystem>

namespace platform::foundation {

// The app's home folder: $KAVELIN_HOME, else $XDG_DATA_HOME/kavelin, else ~/.local/share/kavelin.
// Each call reads the environment again (tests point KAVELIN_HOME at a folder of their own) and creates
// the folder it answers, mode 0700, when it is missing. A folder that cannot be created is logged; the
// path is answered all the same and the file operations on it report the failure.
std::filesystem::path homePath();
// <home>/Documents: the app's documents ("keychain.plist", the transfer store).
std::filesystem::path documentsPath();
// <home>/Library/Preferences: the user defaults.
std::filesystem::path preferencesPath();
// <home>/tmp: caches that may be thrown away (the slide cache).
std::filesystem::path temporaryPath();

}  // namespace platform::foundation
