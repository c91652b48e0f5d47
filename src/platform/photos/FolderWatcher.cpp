/*
 * Watches the library root and each non-hidden folder directly inside it with inotify, on a thread
 * of its own that polls the inotify descriptor and an eventfd used to stop it. Each wake-up reads
 * everything queued into one FolderChangeBatch under the state's mutex, hands it to apply, then
 * calls changed outside the lock; flush does the same on the caller's thread. Album watches are
 * added and removed as folders enter or leave the root. If inotify or the root watch cannot be set
 * up, no thread starts and isRunning is false.
 */
#include "platform/photos/FolderWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"

namespace platform::photos {

namespace {
// IN_ONLYDIR and IN_DONT_FOLLOW make a watch fail on anything but a real directory, so a symbolic
// link in the root is never followed.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

bool isHidden(const char* name) { return name[0] == '.'; }
}  // namespace

// Shared by the watcher and its thread, so that a watcher destroyed from its own callback can let the
// thread finish on its own.
struct FolderWatcher::State {
    std::filesystem::path root;
    ApplyBlock apply;
    std::function<void()> changed;
    int inotifyFd = -1;
    int stopFd = -1;
    int rootWatch = -1;
    std::thread thread;

    // Held while a batch is read and applied, so that batches are applied whole and in order.
    std::mutex mutex;
    std::map<int, std::filesystem::path> albumWatches;  // watch → album folder

    ~State() {
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (stopFd >= 0) ::close(stopFd);
    }

    void watchAlbum(const std::filesystem::path& folder) {
        const int watch = ::inotify_add_watch(inotifyFd, folder.c_str(), kFolderEvents);
        // inotify hands back the existing descriptor for an inode it already watches, so the
        // root's own descriptor is kept out of the album map; a failed watch is dropped without a
        // message.
        if (watch >= 0 && watch != rootWatch) albumWatches[watch] = folder;
    }

    void unwatchAlbum(const std::filesystem::path& folder) {
        // Matched by path, so a folder moved out of the root or deleted stops being watched under
        // its old name.
        for (auto it = albumWatches.begin(); it != albumWatches.end();) {
            if (it->second == folder) {
                ::inotify_rm_watch(inotifyFd, it->first);
                it = albumWatches.erase(it);
            } else {
                ++it;
            }
        }
    }

    void watchAlbums() {
        std::error_code code;
        // An error ends the scan without a message, leaving the albums found so far watched.
        for (std::filesystem::directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
            const auto name = it->path().filename().string();
            if (name.empty() || isHidden(name.c_str())) continue;
            std::error_code kind;
            if (it->is_directory(kind) && !it->is_symlink(kind)) watchAlbum(it->path());
        }
    }

    // Reads what the kernel has queued (under `mutex`). Albums that come or go are watched or let go here,
    // so that a new album's own changes are reported from then on.
    FolderChangeBatch readPending(bool& relevant) {
        FolderChangeBatch batch;
        // Aligned so that each event can be read in place; records vary in length, a header plus
        // len bytes of name.
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
            if (length < 0 && errno == EINTR) continue;
            // The descriptor is non-blocking, so the loop ends once the queue is empty.
            if (length <= 0) break;  // EAGAIN: nothing more
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                take(*event, batch, relevant);
            }
        }
        return batch;
    }

    void take(const inotify_event& event, FolderChangeBatch& batch, bool& relevant) {
        // The kernel dropped events, so the batch is marked overflowed instead of listing changes.
        if (event.mask & IN_Q_OVERFLOW) {
            relevant = true;
            batch.overflowed = true;
            return;
        }
        if (event.mask & IN_IGNORED) {
            // The kernel has let this watch go; relevant stays false for it.
            albumWatches.erase(event.wd);
            return;
        }
        relevant = true;
        if (event.wd == rootWatch) {
            // The root itself was moved or deleted, which is reported as an overflow.
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                batch.overflowed = true;
                return;
            }
            if (event.len == 0 || event.name[0] == '\0') return;
            const bool isFolder = (event.mask & IN_ISDIR) != 0;
            // Hidden folders are reported as changes but are not watched.
            if (isFolder && !isHidden(event.name)) {
                const auto folder = root / event.name;
                if (event.mask & (IN_CREATE | IN_MOVED_TO)) watchAlbum(folder);
                if (event.mask & (IN_DELETE | IN_MOVED_FROM)) unwatchAlbum(folder);
            }
            batch.changes.push_back({root, event.name, isFolder});
            return;
        }
        auto album = albumWatches.find(event.wd);
        if (album == albumWatches.end()) return;  // a watch let go of already
        if (event.len == 0 || event.name[0] == '\0') return;  // the album itself: its root entry says it
        batch.changes.push_back({album->second, event.name, (event.mask & IN_ISDIR) != 0});
    }

    // Reads and applies one batch; then tells `changed` when something happened.
    void drain() {
        bool relevant = false;
        {
            std::lock_guard lock(mutex);
            const FolderChangeBatch batch = readPending(relevant);
            // apply runs only when there is something to apply, and under the lock, so a flush
            // cannot interleave its own batch.
            if ((batch.overflowed || !batch.changes.empty()) && apply) apply(batch);
        }
        // changed is called outside the lock, so it may call flush or destroy the watcher without
        // deadlocking.
        if (relevant && changed) changed();
    }

    void run() {
        foundation::setCurrentThreadName("photos.watcher");
        for (;;) {
            pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                KVLog("photo library watcher: poll failed: %s", strerror(errno));
                return;
            }
            // Any event on the stop eventfd ends the thread, even with inotify events pending.
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            drain();
        }
    }
};

FolderWatcher::FolderWatcher(std::filesystem::path root, ApplyBlock apply, std::function<void()> changed)
    : state_(std::make_shared<State>()) {
    state_->root = std::move(root);
    state_->apply = std::move(apply);
    state_->changed = std::move(changed);
    state_->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state_->stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state_->inotifyFd < 0 || state_->stopFd < 0) {
        KVLog("photo library watcher: inotify unavailable: %s", strerror(errno));
        return;
    }
    state_->rootWatch = ::inotify_add_watch(state_->inotifyFd, state_->root.c_str(), kFolderEvents);
    if (state_->rootWatch < 0) {
        KVLog("photo library watcher: cannot watch %s: %s", state_->root.c_str(), strerror(errno));
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->watchAlbums();
    }
    // The thread holds its own shared pointer to the state, so the state outlives the watcher if
    // the thread is detached.
    state_->thread = std::thread([state = state_] { state->run(); });
}

FolderWatcher::~FolderWatcher() {
    if (!state_->thread.joinable()) return;
    const uint64_t one = 1;
    // Writing 1 to the eventfd wakes the poll in run, which then returns.
    [[maybe_unused]] ssize_t written = ::write(state_->stopFd, &one, sizeof one);
    // When called from within the thread's own callback, joining would wait on itself.
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        state_->thread.detach();  // the thread holds the state and ends after this callback
    } else {
        state_->thread.join();
    }
}

bool FolderWatcher::isRunning() const { return state_->thread.joinable(); }

void FolderWatcher::flush() {
    // Reads what is queued now on the caller's thread instead of waiting for the watcher thread to
    // wake.
    if (isRunning()) state_->drain();
}

}  // namespace platform::photos
