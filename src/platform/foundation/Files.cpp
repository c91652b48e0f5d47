/*
 * POSIX file helpers that report failures as KVError values in the POSIX domain with errno as the
 * code, through the shared fail() helper. Writes go either through a synced temporary file renamed
 * over the target, or through an exclusive create that never follows a link. Reads can be capped
 * at a byte limit. The rest creates, removes and inspects files and folders, and checks names and
 * paths that come from outside.
 */
#include "platform/foundation/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace platform::foundation {
namespace fs = std::filesystem;

namespace {

// Builds the description as "what: strerror(code)" and puts the bare strerror text in
// failureReason. It always returns false so a caller can return it directly; callers save errno
// before any cleanup call that could change it.
bool fail(KVError* error, int code, const std::string& what) {
    if (error) {
        *error = KVError{"POSIXErrorDomain", code, what + ": " + std::strerror(code), std::strerror(code)};
    }
    return false;
}

// Loops until every byte is written, because write may accept only part of the buffer. An
// interrupted write is retried; any other error returns false with errno left for the caller. A
// size of zero returns true without writing.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be opened or synced is not an error.
void syncFolder(const fs::path& folder) {
    // O_DIRECTORY makes the open fail for anything that is not a folder.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool writeFileAtomically(const fs::path& path, std::span<const uint8_t> data, mode_t mode, KVError* error) {
    // A bare file name uses ".", so the temporary file lands beside the target, on the same file
    // system, where rename can replace it in one step.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // The temporary name stays within the 255-byte limit of a component, whatever the target's name.
    std::string temp = (folder / ("." + path.filename().string().substr(0, 200) + ".XXXXXX")).string();
    // mkostemp rewrites the XXXXXX in place inside temp's buffer, which is why temp is a mutable
    // string.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(error, errno, "cannot create a temporary file beside " + path.string());

    // errno is read first, because close and unlink may overwrite it before fail() sees it.
    const auto abandon = [&](const char* what) {
        const int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(error, code, std::string(what) + " " + path.string());
    };
    if (!writeAll(fd, data.data(), data.size())) return abandon("cannot write");
    // fchmod sets exactly `mode` regardless of the umask, and does so before the rename, so the
    // target name never shows another mode.
    if (::fchmod(fd, mode) != 0) return abandon("cannot set the mode of");
    // The data reaches the disk before the name points to it.
    if (::fsync(fd) != 0) return abandon("cannot sync");
    // close can still report a deferred write error, so its result counts too.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return fail(error, code, "cannot close " + path.string());
    }
    // On failure the temporary file is removed and the existing target stays untouched.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return fail(error, code, "cannot rename into " + path.string());
    }
    // Errors from syncing the folder are ignored; the write has already succeeded.
    syncFolder(folder);
    return true;
}

// The characters are passed on as raw bytes; no terminator is written.
bool writeFileAtomically(const fs::path& path, std::string_view text, mode_t mode, KVError* error) {
    return writeFileAtomically(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode, error);
}

std::optional<Bytes> readFile(const fs::path& path, KVError* error) {
    // The largest uint64 value means no limit.
    return readFile(path, std::numeric_limits<uint64_t>::max(), error);
}

std::optional<Bytes> readFile(const fs::path& path, uint64_t maxBytes, KVError* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, errno, "cannot open " + path.string());
        return std::nullopt;
    }
    // Shared by both size checks: it closes the descriptor and reports EFBIG.
    const auto tooLarge = [&] {
        ::close(fd);
        fail(error, EFBIG, "more than " + std::to_string(maxBytes) + " bytes in " + path.string());
        return std::nullopt;
    };
    Bytes contents;
    struct stat info {};
    // The early check applies only to regular files, whose st_size is meaningful. Pipes, devices,
    // or a failed fstat go straight to the read loop, where the limit still holds.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<uint64_t>(info.st_size) > maxBytes) return tooLarge();
        contents.reserve(static_cast<size_t>(info.st_size));
    }
    uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read of zero bytes is end of file.
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            fail(error, code, "cannot read " + path.string());
            return std::nullopt;
        }
        // This compares against the remaining budget instead of adding, so nothing overflows near
        // the maximum. Example: limit 100, 90 held, 20 read gives 20 > 10, refused.
        if (static_cast<uint64_t>(got) > maxBytes - contents.size()) return tooLarge();
        contents.insert(contents.end(), buffer, buffer + got);
    }
    ::close(fd);
    return contents;
}

bool writeNewFile(const fs::path& path, std::span<const uint8_t> data, mode_t mode, KVError* error) {
    // O_EXCL fails with EEXIST for anything at the path, even a dangling link. Unlike the atomic
    // write, the mode here is still reduced by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(error, errno, "cannot create " + path.string());
    // The partly written file is removed.
    if (!writeAll(fd, data.data(), data.size())) {
        const int code = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail(error, code, "cannot write " + path.string());
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(path.c_str());
        return fail(error, code, "cannot close " + path.string());
    }
    return true;
}

bool fileExists(const fs::path& path) {
    struct stat info {};
    // stat follows links, so a dangling link, or any stat error such as a permission failure,
    // reads as false.
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<uint64_t> fileSize(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

bool createDirectories(const fs::path& path, mode_t mode, KVError* error) {
    // An empty path is refused with ENOENT.
    if (path.empty()) return fail(error, ENOENT, "cannot create a folder with no name");
    fs::path current;
    // Components are added one at a time: "a/b/c" tries "a", then "a/b", then "a/b/c". For an
    // absolute path the first try is "/", which meets EEXIST on a folder.
    for (const auto& part : path) {
        current /= part;
        if (::mkdir(current.c_str(), mode) == 0) {
            ::chmod(current.c_str(), mode);  // exactly `mode`, whatever the umask
            continue;
        }
        const int code = errno;
        struct stat info {};
        // An existing folder, or a link to one, since stat follows links, is accepted. Anything
        // else already there is reported as ENOTDIR.
        if (code == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return fail(error, code == EEXIST ? ENOTDIR : code, "cannot create the folder " + current.string());
    }
    return true;
}

bool removeItem(const fs::path& path, KVError* error) {
    std::error_code code;
    // The error_code form does not throw; a path that does not exist removes nothing and sets no
    // error.
    fs::remove_all(path, code);
    if (code) return fail(error, code.value(), "cannot remove " + path.string());
    return true;
}

bool isSafePathComponent(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool isPathInside(const fs::path& base, const fs::path& path) {
    std::error_code code;
    // weakly_canonical resolves the part that exists and normalizes the rest lexically, so a path
    // that does not exist yet still resolves.
    const fs::path resolvedBase = fs::weakly_canonical(base, code);
    // An empty resolved base would make every path look inside it.
    if (code || resolvedBase.empty()) return false;
    const fs::path resolved = fs::weakly_canonical(path, code);
    if (code) return false;

    auto baseIt = resolvedBase.begin();
    auto it = resolved.begin();
    // Whole components are compared rather than string prefixes, so "/data/ab" is not inside
    // "/data/a".
    for (; baseIt != resolvedBase.end(); ++baseIt, ++it) {
        // A trailing separator on the base shows up as an empty last component.
        if (baseIt->empty() && std::next(baseIt) == resolvedBase.end()) break;
        if (it == resolved.end() || *it != *baseIt) return false;
    }
    // Strictly below: at least one non-empty component left.
    for (; it != resolved.end(); ++it) {
        // A path equal to the base, or with only an empty trailing component left, returns false.
        if (!it->empty()) return true;
    }
    return false;
}

}  // namespace platform::foundation
