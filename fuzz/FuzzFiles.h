#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

// Files for the targets whose input is a file the app reads: a folder of this process's own, removed
// when it ends, and a quick whole-file write.
namespace kvfuzz {

inline const std::filesystem::path& scratchFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            // In memory when the system offers it: a target writes a file or more per input.
            std::error_code error;
            const bool inMemory = !std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm", error);
            const auto base = inMemory ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
            std::string pattern = (base / "kavelin-fuzz-XXXXXX").string();
            if (::mkdtemp(pattern.data())) path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder folder;
    return folder.path;
}

inline void writeWholeFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace kvfuzz
