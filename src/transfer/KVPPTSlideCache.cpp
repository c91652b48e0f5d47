#include "transfer/KVPPTSlideCache.h"

#include <algorithm>
#include <system_error>

#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"
#include "util/KVText.h"

namespace fs = std::filesystem;

namespace {

// The bytes of the regular files below `folder` (links are not followed), and when it was used last:
// the newest change of the folder or of a folder in it (files are created and renamed in those).
void measure(const fs::path& folder, uint64_t& bytes, fs::file_time_type& lastUse) {
    std::error_code error;
    bytes = 0;
    lastUse = fs::last_write_time(folder, error);
    if (error) lastUse = fs::file_time_type::min();
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        if (fs::is_regular_file(status)) {
            bytes += it->file_size(error);
            if (error) error.clear();
        } else if (fs::is_directory(status)) {
            const auto changed = fs::last_write_time(it->path(), error);
            if (!error) lastUse = std::max(lastUse, changed);
            error.clear();
        }
    }
}

}  // namespace

KVPPTSlideCache::KVPPTSlideCache(fs::path folder, uint64_t maxBytes) : folder_(std::move(folder)), maxBytes_(maxBytes) {}

bool KVPPTSlideCache::beginDownload(const std::string& presentation, uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (!counted_) countLocked();
    if (bytes > maxBytes_) return false;
    bool countedAgain = false;
    while (total_ + bytes > maxBytes_) {
        if (removeOldestLocked(presentation)) continue;
        // Nothing left to remove: the counts may be stale (files removed by hand, downloads that
        // restarted), so count once more before refusing.
        if (countedAgain) return false;
        countLocked();
        countedAgain = true;
    }
    Presentation& entry = presentations_[presentation];
    entry.discarded = false;  // shown again: wanted after all
    entry.reserved += bytes;
    ++entry.downloads;
    entry.lastUse = fs::file_time_type::clock::now();
    total_ += bytes;
    return true;
}

void KVPPTSlideCache::endDownload(const std::string& presentation, uint64_t bytes, uint64_t before, uint64_t after) {
    std::lock_guard lock(mutex_);
    auto it = presentations_.find(presentation);
    if (it == presentations_.end()) return;
    Presentation& entry = it->second;
    const uint64_t released = std::min(bytes, entry.reserved);
    const uint64_t gone = std::min(before, entry.bytes);
    entry.reserved -= released;
    entry.bytes = entry.bytes - gone + after;
    total_ = total_ - std::min(total_, released + gone) + after;
    if (entry.downloads > 0) --entry.downloads;
    if (entry.downloads == 0 && entry.discarded) removeLocked(it);
}

void KVPPTSlideCache::discard(const std::string& presentation) {
    std::lock_guard lock(mutex_);
    auto it = presentations_.find(presentation);
    if (it == presentations_.end()) {
        // Not counted yet (no download since launch): only its folder is there to go.
        it = presentations_.emplace(presentation, Presentation{}).first;
    }
    if (it->second.downloads > 0) {
        it->second.discarded = true;
        return;
    }
    removeLocked(it);
}

void KVPPTSlideCache::noteUse(const std::string& presentation) {
    std::lock_guard lock(mutex_);
    presentations_[presentation].lastUse = fs::file_time_type::clock::now();
}

uint64_t KVPPTSlideCache::totalBytes() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void KVPPTSlideCache::countLocked() {
    std::map<std::string, Presentation> counted;
    // Downloads under way keep what they reserved, also for a folder not made yet; uses noted stay.
    for (const auto& [name, entry] : presentations_) {
        if (entry.downloads > 0) {
            counted[name] = Presentation{0, entry.reserved, entry.downloads, entry.lastUse, entry.discarded};
        }
    }
    const auto noted = std::move(presentations_);
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        if (!fs::is_directory(it->symlink_status(error)) || error) {
            error.clear();
            continue;
        }
        const std::string name = it->path().filename().string();
        Presentation& entry = counted[name];
        fs::file_time_type lastUse;
        measure(it->path(), entry.bytes, lastUse);
        entry.lastUse = std::max(entry.lastUse, lastUse);
        if (auto before = noted.find(name); before != noted.end()) entry.lastUse = std::max(entry.lastUse, before->second.lastUse);
    }
    presentations_ = std::move(counted);
    total_ = 0;
    for (const auto& [name, entry] : presentations_) total_ += entry.bytes + entry.reserved;
    counted_ = true;
}

bool KVPPTSlideCache::removeOldestLocked(const std::string& keep) {
    auto oldest = presentations_.end();
    for (auto it = presentations_.begin(); it != presentations_.end(); ++it) {
        if (it->first == keep || it->second.downloads > 0) continue;
        if (oldest == presentations_.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    if (oldest == presentations_.end()) return false;
    removeLocked(oldest);
    return true;
}

void KVPPTSlideCache::removeLocked(std::map<std::string, Presentation>::iterator presentation) {
    std::error_code missing;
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
    total_ -= std::min(total_, presentation->second.bytes);
    presentations_.erase(presentation);
}
