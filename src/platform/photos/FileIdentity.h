#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::photos {

// What names one file for as long as it exists: its device and inode, and its birth time where the file
// system keeps one, else its modification time. An inode is reused once its file is deleted; with the time
// beside it, the new file that takes it over is not taken for the old one.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t stamp = 0;  // the time as nanoseconds since the epoch (two's complement for earlier times)

    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    size_t operator()(const FileIdentity& identity) const {
        // Inodes differ most; the others are mixed in so that files of two devices spread too.
        uint64_t h = identity.inode * 0x9E3779B97F4A7C15ull;
        h ^= identity.device + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h ^= identity.stamp + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

// One file as the photo library looks at it.
struct FileStatus {
    FileIdentity identity;
    bool regular = false;
    uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
    // Names the file has; 0 once the last one is gone (the file lives on only while it is open).
    uint64_t links = 1;
};

// The status of the file at `path`, not following a final symbolic link; nullopt when it cannot be read.
std::optional<FileStatus> fileStatusAt(const std::string& path);
// The status of an open file.
std::optional<FileStatus> fileStatusOf(int fd);

}  // namespace platform::photos
