#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kvtest {

// Where a test writes a picture of a screen: $KAVELIN_RENDER_DIR when set (to look at it), else the
// temporary folder; the process id keeps parallel runs apart.
inline std::string renderPath(const std::string& name) {
    const char* dir = std::getenv("KAVELIN_RENDER_DIR");
    const std::filesystem::path base = dir && *dir ? dir : std::filesystem::temp_directory_path();
    return (base / (name + "-" + std::to_string(::getpid()) + ".png")).string();
}

}  // namespace kvtest
