#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::photos {

// One entry of a watched folder that was created, removed, renamed (from or to its name) or rewritten.
struct FolderChange {
    std::filesystem::path folder;
    std::string name;
    bool isFolder = false;  // the entry is a folder (an album of the root)
};

// What the kernel reported since the last batch, in its order. `overflowed`: changes were lost (the
// kernel's queue overflowed, or the root itself was removed or moved), so every folder has to be read
// again.
struct FolderChangeBatch {
    std::vector<FolderChange> changes;
    bool overflowed = false;
};

// Watches a folder and the folders directly inside it (inotify). Each batch of changes is handed to
// `apply` with the watcher's lock held, so batches are applied one at a time and in order; `changed` is
// called after it, without the lock. Both run on the watcher's thread, or on the thread that calls
// flush().
class FolderWatcher {
public:
    using ApplyBlock = std::function<void(const FolderChangeBatch& batch)>;

    FolderWatcher(std::filesystem::path root, ApplyBlock apply, std::function<void()> changed);
    // Stops the thread and waits for it (unless called from a change callback, which then ends it later).
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // False when inotify could not be set up; the watcher then does nothing.
    bool isRunning() const;
    // Applies, on the caller's thread, whatever the kernel has reported that the watcher's thread has not
    // taken yet: every change made to the folders before this call has been applied when it returns (the
    // kernel queues an event before the call that caused it returns). Must not be called from `apply`.
    void flush();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::photos
