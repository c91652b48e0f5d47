#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/foundation/KVError.h"

namespace platform::foundation {

using Bytes = std::vector<uint8_t>;

// Failures come back as false / empty with a KVError in "POSIXErrorDomain" (code = errno) when `error`
// is given. Nothing here throws.

// Writes `data` to `path` so that a reader sees the old file or the whole new one, never a part: a
// temporary file in the same folder, written, synced, given `mode`, then renamed over `path`. The
// folder must exist. On failure no temporary file is left behind.
bool writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> data, mode_t mode = 0600,
                         KVError* error = nullptr);
bool writeFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t mode = 0600,
                         KVError* error = nullptr);

std::optional<Bytes> readFile(const std::filesystem::path& path, KVError* error = nullptr);
// The same, for files that any size may come in: a file over `maxBytes` is not read at all (EFBIG), so
// that a huge one costs no memory. The file's size is checked before reading and again while reading,
// in case it grows meanwhile.
std::optional<Bytes> readFile(const std::filesystem::path& path, uint64_t maxBytes, KVError* error = nullptr);
// Creates `path` as a new file holding `data`: never through a symbolic link, never over an existing
// file (O_EXCL | O_NOFOLLOW). EEXIST when something is already there, so that the caller can pick
// another name. A file that could not be written whole is removed again.
bool writeNewFile(const std::filesystem::path& path, std::span<const uint8_t> data, mode_t mode = 0600,
                  KVError* error = nullptr);
bool fileExists(const std::filesystem::path& path);
// Size of a regular file; empty when it does not exist or is not a regular file.
std::optional<uint64_t> fileSize(const std::filesystem::path& path);
// Creates the folder and any missing parents with `mode`; true when it exists afterwards.
bool createDirectories(const std::filesystem::path& path, mode_t mode = 0700, KVError* error = nullptr);
// Removes a file or a whole folder tree; true when nothing is left at `path` (also when nothing was there).
bool removeItem(const std::filesystem::path& path, KVError* error = nullptr);

// A name that may become one component of a local path: not empty, not "." or "..", no '/', no NUL,
// at most 255 bytes. Names that come from a peer are checked with this before any path is built.
bool isSafePathComponent(std::string_view name);
// Whether `path`, with symbolic links and ".." resolved, lies strictly below `base` (also resolved).
// `path` itself need not exist yet.
bool isPathInside(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace platform::foundation
