/*
 * Opens the partial file of a slide-image download for writing at a resume offset, then writes
 * each chunk at that offset with positioned writes. The constructor checks the file on disk
 * against the offset: it cuts off a longer tail and refuses a shorter file. write moves position_
 * on by the bytes that landed, even when it fails. synchronizeFile flushes to disk, and close,
 * which the destructor also calls, releases the descriptor only once.
 */
#include "transfer/KVPPTFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "transfer/KVTransferErrors.h"

KVPPTFileIO::KVPPTFileIO(const std::string& path, uint64_t offset, KVError* error) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; the mode
    // 0600 applies only when the file is created here.
    fileHandle_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fileHandle_ < 0) {
        if (error) *error = KVTransferErrors::posix(errno);
        return;
    }
    struct stat info {};
    int failure = 0;
    bool shorter = false;
    if (::fstat(fileHandle_, &info) != 0) {
        failure = errno;
    } else if (!S_ISREG(info.st_mode)) {
        failure = EINVAL;
    } else if (static_cast<uint64_t>(info.st_size) < offset) {
        shorter = true;  // the partial file is shorter than the offset the request announced
    } else if (static_cast<uint64_t>(info.st_size) > offset &&
               ::ftruncate(fileHandle_, static_cast<off_t>(offset)) != 0) {
        failure = errno;
    }
    if (failure != 0 || shorter) {
        ::close(fileHandle_);
        fileHandle_ = -1;
        if (error) *error = shorter ? KVTransferErrors::partialFileShorter() : KVTransferErrors::posix(failure);
        return;
    }
    // position_ is set only on success; after a failed open fileHandle_ stays -1, so write reports
    // EBADF.
    position_ = offset;
}

KVPPTFileIO::~KVPPTFileIO() { close(); }

bool KVPPTFileIO::write(const uint8_t* data, size_t length, KVError* error) {
    if (!data || length == 0) return true;
    if (fileHandle_ < 0) {
        if (error) *error = KVTransferErrors::posix(EBADF);
        return false;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pwrite(fileHandle_, data + done, length - done, static_cast<off_t>(position_ + done));
        if (n < 0 && errno == EINTR) continue;
        // A zero return is reported as EIO so the loop cannot spin without progress.
        if (n <= 0) {
            if (error) *error = KVTransferErrors::posix(n < 0 ? errno : EIO);
            // The bytes that did land are still counted, so position() matches what is on disk.
            position_ += done;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    position_ += done;
    return true;
}

bool KVPPTFileIO::synchronizeFile(KVError* error) {
    if (fileHandle_ < 0) return true;
    if (::fsync(fileHandle_) != 0) {
        if (error) *error = KVTransferErrors::posix(errno);
        return false;
    }
    return true;
}

void KVPPTFileIO::close() {
    if (fileHandle_ >= 0) {
        ::close(fileHandle_);
        fileHandle_ = -1;
    }
}
