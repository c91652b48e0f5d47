#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

// The bound on the slide cache. Slide images are kept per presentation (<cache>/<presentation id>/...),
// and all presentations together hold at most `maxBytes`, so that neither a long-used app nor a display
// that announces presentation after presentation fills the disk. Room for a download is made before it
// starts, by removing whole presentation folders, the one used least recently first; a presentation with
// a download under way is never removed, nor the one the download is for (their partial files are what a
// later request resumes from). A download that does not fit even then is refused.
//
// What each folder holds is counted once, at the first download, and then kept up to date from what the
// downloads reserve and what their files hold on disk when they end; it is counted again when the bound is
// reached, in case files went away meanwhile. Thread-safe.
class KVPPTSlideCache {
public:
    KVPPTSlideCache(std::filesystem::path folder, uint64_t maxBytes);

    // A download of `bytes` more into presentation folder `presentation` begins: true when they fit,
    // after older presentations were removed as needed. Every download that was let in is ended once.
    bool beginDownload(const std::string& presentation, uint64_t bytes);
    // The download let in for `bytes` ended. Its files held `before` bytes on disk when it began (a partial
    // file it resumed, or rewrote from zero) and hold `after` now: the count follows the disk.
    void endDownload(const std::string& presentation, uint64_t bytes, uint64_t before, uint64_t after);
    // An image of the presentation was found on the phone and shown: it counts as used now.
    void noteUse(const std::string& presentation);
    // The presentation can no longer be resumed: its folder goes now, or when its last download under
    // way ends (unless a new download for it begins first).
    void discard(const std::string& presentation);

    // The bytes counted now (on disk, and reserved by downloads under way).
    uint64_t totalBytes() const;
    uint64_t maxBytes() const { return maxBytes_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Presentation {
        uint64_t bytes = 0;     // on disk, as counted and written since
        uint64_t reserved = 0;  // what downloads under way may still write
        int downloads = 0;
        std::filesystem::file_time_type lastUse = std::filesystem::file_time_type::min();
        bool discarded = false;  // to go when its downloads have ended
    };

    // Counts every presentation folder on disk again; the reservations of downloads under way and the
    // uses noted stay.
    void countLocked();
    // Removes the presentation used least recently that may go (not `keep`, no download under way);
    // false when there is none.
    bool removeOldestLocked(const std::string& keep);
    // Removes the presentation's folder and forgets it.
    void removeLocked(std::map<std::string, Presentation>::iterator presentation);

    const std::filesystem::path folder_;
    const uint64_t maxBytes_;
    mutable std::mutex mutex_;
    bool counted_ = false;
    std::map<std::string, Presentation> presentations_;
    uint64_t total_ = 0;
};
