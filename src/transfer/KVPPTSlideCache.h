#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The bound on the slide cache. Slide images are kept per presentation (<cache>/<presentation id>/...),
// and all presentations together hold at most `maxBytes`, so that neither a long-used app nor a display
// that announces presentation after presentation fills the disk. Room for a download is made before it
// starts, by removing whole presentation folders, the one used least recently first; a presentation with
// a download under way is never removed, nor the one the download is for (their partial files are what a
// later request resumes from). A download that does not fit even then is refused.
//
// The cache keeps the size of every file it counted. The files a download writes (its partial file and
// the finished one it is renamed to) are that download's while it runs: they count as the bytes it was
// let in for, whatever is on disk at that moment, and as what they hold on disk once it ends. Everything
// else is counted from the disk: once, at the first download, and again when the bound is reached, in
// case files came or went meanwhile. So each file counts once, and nothing is taken off that was not
// counted. Thread-safe.
class KVPPTSlideCache {
public:
    using DownloadID = uint64_t;

    KVPPTSlideCache(std::filesystem::path folder, uint64_t maxBytes);

    // Where `path` lies below the cache folder, links and ".." resolved ("F/normal_resolution/0001.jpg");
    // empty when it does not lie below it. `path` need not exist.
    std::filesystem::path pathInCache(const std::filesystem::path& path) const;

    // A download begins. `files`: what it writes, as pathInCache() gives them, all in one presentation
    // folder; `bytes`: what they hold at most when it ends. An id to end it with, or none when the bytes
    // do not fit (after older presentations were removed as needed) or the files are not in one
    // presentation folder. Every download that was let in is ended once.
    std::optional<DownloadID> beginDownload(const std::vector<std::filesystem::path>& files, uint64_t bytes);
    // The download ended: its files count as what they hold on disk now.
    void endDownload(DownloadID download);
    // An image of the presentation was found on the phone and shown: it counts as used now.
    void noteUse(const std::string& presentation);
    // The presentation can no longer be resumed: its folder goes now, or when its last download under
    // way ends (unless a new download for it begins first).
    void discard(const std::string& presentation);

    // The bytes counted now (on disk, and what downloads under way were let in for).
    uint64_t totalBytes() const;
    uint64_t maxBytes() const { return maxBytes_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Presentation {
        std::map<std::string, uint64_t> files;  // path in the cache → bytes, for files no download writes
        uint64_t bytes = 0;                      // what `files` hold
        uint64_t reserved = 0;                   // what its downloads under way were let in for
        int downloads = 0;
        std::filesystem::file_time_type lastUse = std::filesystem::file_time_type::min();
        bool discarded = false;  // to go when its downloads have ended
    };
    struct Download {
        std::string presentation;
        std::vector<std::string> files;  // paths in the cache
        uint64_t bytes = 0;
    };

    uint64_t totalLocked() const;
    // Counts every presentation folder on disk again, but for the files downloads under way write; their
    // reservations and the uses noted stay.
    void countLocked();
    // Counts the regular files below the presentation's folder into `entry`, and when it was used last.
    void countFolderLocked(const std::string& presentation, Presentation& entry) const;
    // The file (a path in the cache) counts as what it holds on disk now; nothing when it is gone.
    void countFileLocked(Presentation& entry, const std::string& file);
    // What the files count for now in the presentation, outside any download.
    uint64_t countedLocked(const std::string& presentation, const std::vector<std::string>& files) const;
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
    std::map<DownloadID, Download> downloads_;
    std::map<std::string, int> written_;  // path in the cache → downloads under way that write it
    DownloadID nextDownload_ = 1;
};
