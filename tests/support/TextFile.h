#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kvtest {

// What the file holds, as text; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kvtest
