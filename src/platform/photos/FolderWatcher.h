#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace platform::photos {

// Watches a folder and the folders directly inside it (inotify) and calls `changed` on its own thread
// after each batch of changes: files created, removed, renamed or rewritten, folders added or removed.
class FolderWatcher {
public:
    FolderWatcher(std::filesystem::path root, std::function<void()> changed);
    // Stops the thread and waits for it (unless called from a change callback, which then ends it later).
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // False when inotify could not be set up; the watcher then does nothing.
    bool isRunning() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::photos
