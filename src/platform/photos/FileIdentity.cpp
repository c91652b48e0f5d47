/*
 * Reads a file's FileStatus, by path or by open descriptor, with statx first so that the
 * identity's time is the birth time where the file system records one. If statx itself is refused
 * as unimplemented or not permitted, the plain stat family fills the same fields, with the
 * modification time in place of the birth time. Any other failure gives nullopt.
 */
#include "platform/photos/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace platform::photos {

namespace {

std::chrono::system_clock::time_point timePoint(int64_t seconds, int64_t nanoseconds) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

uint64_t stampOf(int64_t seconds, int64_t nanoseconds) {
    // Seconds are cast before scaling, so a time before the epoch wraps in unsigned arithmetic;
    // for example 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(seconds) * 1000000000u + static_cast<uint64_t>(nanoseconds);
}

// statx gives the birth time; where the kernel or a sandbox refuses the call, stat's modification time
// serves.
std::optional<FileStatus> statusFromStatx(int dirfd, const char* path, int flags, bool& unsupported) {
    struct statx info {};
    if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        // Only these two errors let the caller fall back to stat; ENOENT and the like end the
        // lookup.
        unsupported = errno == ENOSYS || errno == EPERM;
        return std::nullopt;
    }
    FileStatus status;
    status.identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    status.identity.inode = info.stx_ino;
    // STATX_BTIME is asked for but not guaranteed; the returned mask tells whether the kernel
    // filled it.
    const statx_timestamp& born = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    status.identity.stamp = stampOf(born.tv_sec, born.tv_nsec);
    status.regular = S_ISREG(info.stx_mode);
    status.size = info.stx_size;
    status.modified = timePoint(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    status.links = info.stx_nlink;
    return status;
}

FileStatus statusFromStat(const struct stat& info) {
    FileStatus status;
    status.identity.device = static_cast<uint64_t>(info.st_dev);
    status.identity.inode = static_cast<uint64_t>(info.st_ino);
    status.identity.stamp = stampOf(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    status.regular = S_ISREG(info.st_mode);
    status.size = static_cast<uint64_t>(info.st_size);
    status.modified = timePoint(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    status.links = static_cast<uint64_t>(info.st_nlink);
    return status;
}

}  // namespace

std::optional<FileStatus> fileStatusAt(const std::string& path) {
    bool unsupported = false;
    if (auto status = statusFromStatx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, unsupported)) return status;
    struct stat info {};
    // A failure for any reason but an unsupported statx is final, so stat is never tried on a
    // missing file.
    if (!unsupported || ::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return statusFromStat(info);
}

std::optional<FileStatus> fileStatusOf(int fd) {
    bool unsupported = false;
    // An empty path with AT_EMPTY_PATH makes statx describe fd itself.
    if (auto status = statusFromStatx(fd, "", AT_EMPTY_PATH, unsupported)) return status;
    struct stat info {};
    if (!unsupported || ::fstat(fd, &info) != 0) return std::nullopt;
    return statusFromStat(info);
}

}  // namespace platform::photos
