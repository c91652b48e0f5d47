#include "platform/photos/FolderWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"

namespace platform::photos {

namespace {
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}  // namespace

// Shared by the watcher and its thread, so that a watcher destroyed from its own callback can let the
// thread finish on its own.
struct FolderWatcher::State {
    std::filesystem::path root;
    std::function<void()> changed;
    int inotifyFd = -1;
    int stopFd = -1;
    int rootWatch = -1;
    std::thread thread;

    ~State() {
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (stopFd >= 0) ::close(stopFd);
    }

    void watchFolder(const std::filesystem::path& folder) {
        ::inotify_add_watch(inotifyFd, folder.c_str(), kFolderEvents);
    }

    void watchAlbums() {
        std::error_code code;
        for (std::filesystem::directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
            const auto name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            if (it->is_directory(code) && !it->is_symlink(code)) watchFolder(it->path());
        }
    }

    void run() {
        foundation::setCurrentThreadName("photos.watcher");
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                KVLog("photo library watcher: poll failed: %s", strerror(errno));
                return;
            }
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
            if (length <= 0) continue;
            bool relevant = false;
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_IGNORED) continue;
                relevant = true;
                // A new album: watch it too.
                if (event->wd == rootWatch && (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
                    event->len > 0 && event->name[0] != '.') {
                    watchFolder(root / event->name);
                }
            }
            if (relevant && changed) changed();
        }
    }
};

FolderWatcher::FolderWatcher(std::filesystem::path root, std::function<void()> changed)
    : state_(std::make_shared<State>()) {
    state_->root = std::move(root);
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
    state_->watchAlbums();
    state_->thread = std::thread([state = state_] { state->run(); });
}

FolderWatcher::~FolderWatcher() {
    if (!state_->thread.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(state_->stopFd, &one, sizeof one);
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        state_->thread.detach();  // the thread holds the state and ends after this callback
    } else {
        state_->thread.join();
    }
}

bool FolderWatcher::isRunning() const { return state_->thread.joinable(); }

}  // namespace platform::photos
