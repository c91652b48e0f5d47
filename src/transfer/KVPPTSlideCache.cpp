/*
 * Keeps per-presentation byte counts and download reservations under one mutex, and removes whole
 * presentation folders, least recently used first, so the total stays within maxBytes_.
 * beginDownload checks the relative paths, counts the disk the first time, then evicts until the
 * download fits, and marks its files as written in written_. endDownload clears those marks and
 * counts the files from disk. countLocked rebuilds presentations_ from the folder but keeps the
 * entries of running downloads, and removeLocked deletes a folder together with its entry. Each id
 * beginDownload returns must be ended once, or its reservation and marks stay.
 */
#include "transfer/KVPPTSlideCache.h"

#include <algorithm>
#include <system_error>

#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"
#include "util/KVText.h"

namespace fs = std::filesystem;

KVPPTSlideCache::KVPPTSlideCache(fs::path folder, uint64_t maxBytes) : folder_(std::move(folder)), maxBytes_(maxBytes) {}

fs::path KVPPTSlideCache::pathInCache(const fs::path& path) const {
    std::error_code baseError, pathError;
    // weakly_canonical resolves links and ".." for the part that exists, so `path` need not exist;
    // base and path are resolved the same way, so lexically_relative compares like with like.
    const auto base = fs::weakly_canonical(folder_, baseError);
    const auto resolved = fs::weakly_canonical(path, pathError);
    if (baseError || pathError) return {};
    auto relative = resolved.lexically_relative(base);
    // Example with folder /t/PPT: /t/PPT/F/a.jpg gives "F/a.jpg"; /t/PPT itself gives "." and /t/x
    // gives "../x", and both of those return empty.
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") return {};
    return relative;
}

std::optional<KVPPTSlideCache::DownloadID> KVPPTSlideCache::beginDownload(const std::vector<fs::path>& files,
                                                                          uint64_t bytes) {
    // Files inside one presentation folder, as pathInCache() gives them.
    std::string presentation;
    std::vector<std::string> names;
    for (const auto& file : files) {
        // At least two components are needed, the presentation folder and something inside it, so
        // "F" alone is refused.
        if (file.is_absolute() || std::distance(file.begin(), file.end()) < 2) return std::nullopt;
        for (const auto& component : file)
            if (component.empty() || component == "." || component == "..") return std::nullopt;
        // The first file fixes the presentation; every other file must share its first component.
        if (presentation.empty()) presentation = file.begin()->string();
        if (file.begin()->string() != presentation) return std::nullopt;
        names.push_back(file.generic_string());
    }
    if (names.empty()) return std::nullopt;
    // Duplicates are dropped so a file listed twice gets one written_ mark and is taken off the
    // count once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    std::lock_guard lock(mutex_);
    if (!counted_) countLocked();
    // A download larger than the whole bound is refused before anything is evicted.
    if (bytes > maxBytes_) return std::nullopt;
    bool countedAgain = false;
    // The download's files count as its bytes from now on, instead of what was counted for them.
    while (totalLocked() - countedLocked(presentation, names) + bytes > maxBytes_) {
        // removeOldestLocked never picks this presentation or one with downloads running, so the
        // loop ends once only those are left.
        if (removeOldestLocked(presentation)) continue;
        // Nothing left to remove: the counts may be stale (files removed by hand), so count once more
        // before refusing.
        if (countedAgain) return std::nullopt;
        countLocked();
        countedAgain = true;
    }
    Presentation& entry = presentations_[presentation];
    for (const auto& name : names) {
        // The file leaves the counted files here; from now on it counts only through
        // entry.reserved.
        if (auto it = entry.files.find(name); it != entry.files.end()) {
            entry.bytes -= it->second;
            entry.files.erase(it);
        }
        // A count per file, since two downloads may write the same path; countFolderLocked skips
        // every marked path.
        ++written_[name];
    }
    entry.discarded = false;  // shown again: wanted after all
    entry.reserved += bytes;
    // A nonzero downloads count keeps the presentation safe from removeOldestLocked and from
    // discard.
    ++entry.downloads;
    // Made the newest use, so it is the last to be evicted once its downloads end.
    entry.lastUse = fs::file_time_type::clock::now();
    const DownloadID id = nextDownload_++;
    // The record keeps the names and bytes, so endDownload undoes exactly what was taken here.
    downloads_[id] = Download{presentation, std::move(names), bytes};
    return id;
}

void KVPPTSlideCache::endDownload(DownloadID download) {
    std::lock_guard lock(mutex_);
    auto found = downloads_.find(download);
    // An unknown or already-ended id is ignored, so ending twice changes nothing.
    if (found == downloads_.end()) return;
    const Download ended = std::move(found->second);
    downloads_.erase(found);
    // try_emplace returns the kept entry, making an empty one if none is kept.
    auto it = presentations_.try_emplace(ended.presentation).first;
    Presentation& entry = it->second;
    for (const auto& name : ended.files) {
        auto writers = written_.find(name);
        // Only the last download writing a file counts it from disk; earlier ends leave it marked,
        // so it is not counted twice.
        if (writers != written_.end() && --writers->second > 0) continue;  // another download writes it still
        if (writers != written_.end()) written_.erase(writers);
        countFileLocked(entry, name);
    }
    // min keeps the unsigned reservation from wrapping below zero.
    entry.reserved -= std::min(entry.reserved, ended.bytes);
    if (entry.downloads > 0) --entry.downloads;
    // A discard requested during downloads takes effect here, after the last one ends, unless a
    // later beginDownload cleared the flag.
    if (entry.downloads == 0 && entry.discarded) removeLocked(it);
}

void KVPPTSlideCache::discard(const std::string& presentation) {
    std::lock_guard lock(mutex_);
    // Not counted yet (no download since launch): only its folder is there to go.
    auto it = presentations_.try_emplace(presentation).first;
    // With downloads running, discard only marks the presentation; the folder stays for them.
    if (it->second.downloads > 0) {
        it->second.discarded = true;
        return;
    }
    removeLocked(it);
}

void KVPPTSlideCache::noteUse(const std::string& presentation) {
    std::lock_guard lock(mutex_);
    // operator[] makes an entry for a presentation not yet known; countLocked keeps its lastUse
    // only if a folder for it is found.
    presentations_[presentation].lastUse = fs::file_time_type::clock::now();
}

uint64_t KVPPTSlideCache::totalBytes() const {
    std::lock_guard lock(mutex_);
    return totalLocked();
}

uint64_t KVPPTSlideCache::totalLocked() const {
    uint64_t total = 0;
    // Reservations are added in full, so a running download counts as its announced size whatever
    // its file holds now.
    for (const auto& [name, entry] : presentations_) total += entry.bytes + entry.reserved;
    return total;
}

uint64_t KVPPTSlideCache::countedLocked(const std::string& presentation, const std::vector<std::string>& files) const {
    auto it = presentations_.find(presentation);
    if (it == presentations_.end()) return 0;
    uint64_t bytes = 0;
    for (const auto& file : files)
        if (auto counted = it->second.files.find(file); counted != it->second.files.end()) bytes += counted->second;
    return bytes;
}

void KVPPTSlideCache::countLocked() {
    std::map<std::string, Presentation> counted;
    // Downloads under way keep what they reserved, also for a folder not made yet; uses noted stay.
    for (const auto& [name, entry] : presentations_) {
        if (entry.downloads > 0) {
            // files and bytes start empty here; the folder pass fills them again, while reserved,
            // downloads, lastUse and discarded carry over.
            counted[name] = Presentation{{}, 0, entry.reserved, entry.downloads, entry.lastUse, entry.discarded};
        }
    }
    std::error_code error;
    // With an error_code, a failure to open or advance ends the loop; a missing cache folder
    // simply yields no presentations.
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        // symlink_status does not follow links, so a link to a folder is skipped rather than
        // counted.
        if (!fs::is_directory(it->symlink_status(error)) || error) {
            error.clear();
            continue;
        }
        const std::string name = it->path().filename().string();
        Presentation& entry = counted[name];
        if (auto before = presentations_.find(name); before != presentations_.end()) {
            // The later of the noted use and the disk times wins, so a use noted this session is
            // not lost by recounting.
            entry.lastUse = std::max(entry.lastUse, before->second.lastUse);
        }
        countFolderLocked(name, entry);
    }
    // Entries with neither a folder on disk nor a running download are dropped here.
    presentations_ = std::move(counted);
    counted_ = true;
}

void KVPPTSlideCache::countFolderLocked(const std::string& presentation, Presentation& entry) const {
    const fs::path folder = folder_ / presentation;
    std::error_code error;
    // Used last: the newest change of the folder or of a folder in it (files are made and renamed there).
    if (const auto changed = fs::last_write_time(folder, error); !error) entry.lastUse = std::max(entry.lastUse, changed);
    error.clear();
    // Unreadable subfolders are skipped instead of ending the count.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code gone;  // a file that went while the folder was read is not on disk
        const fs::file_status status = it->symlink_status(gone);
        if (gone) continue;
        if (fs::is_directory(status)) {
            if (const auto changed = fs::last_write_time(it->path(), gone); !gone) {
                entry.lastUse = std::max(entry.lastUse, changed);
            }
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        // Made relative to folder_ so it matches the names beginDownload stores, such as
        // "F/normal_resolution/0001.jpg".
        const std::string name = it->path().lexically_relative(folder_).generic_string();
        if (written_.count(name)) continue;  // a download's: counted as that download's bytes
        const uint64_t size = it->file_size(gone);
        if (gone) continue;
        entry.files[name] = size;
        entry.bytes += size;
    }
}

void KVPPTSlideCache::countFileLocked(Presentation& entry, const std::string& file) {
    if (auto it = entry.files.find(file); it != entry.files.end()) {
        entry.bytes -= it->second;
        entry.files.erase(it);
    }
    std::error_code error;
    const fs::path path = folder_ / file;
    // The old count was already taken off above, so a missing file or a link now counts nothing.
    if (!fs::is_regular_file(fs::symlink_status(path, error)) || error) return;
    const uint64_t size = fs::file_size(path, error);
    if (error) return;
    entry.files[file] = size;
    entry.bytes += size;
}

bool KVPPTSlideCache::removeOldestLocked(const std::string& keep) {
    auto oldest = presentations_.end();
    for (auto it = presentations_.begin(); it != presentations_.end(); ++it) {
        if (it->first == keep || it->second.downloads > 0) continue;
        // Strictly older only, so on a tie the first in map order, the lowest name, is removed.
        if (oldest == presentations_.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    if (oldest == presentations_.end()) return false;
    removeLocked(oldest);
    return true;
}

void KVPPTSlideCache::removeLocked(std::map<std::string, Presentation>::iterator presentation) {
    std::error_code missing;
    // symlink_status makes a link at the folder's place count as present, so the link itself is
    // removed.
    if (fs::exists(fs::symlink_status(folder_ / presentation->first, missing))) {
        KVError error;
        if (!platform::foundation::removeItem(folder_ / presentation->first, &error)) {
            KVLog("slide cache: %s", error.description.c_str());
        } else {
            KVLog("slide cache: removed presentation %s (%llu bytes)", loggedText(presentation->first).c_str(),
                  static_cast<unsigned long long>(presentation->second.bytes));
        }
    }
    // Forgotten either way, so that callers move on; a folder that stayed is counted again later.
    presentations_.erase(presentation);
}
