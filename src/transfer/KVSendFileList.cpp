/*
 * Keeps the upload records in arrival order beside a parallel ascending vector of serial numbers,
 * plus a map from file path to the numbered records with that path. append() stamps each record
 * with the next number, so numbers_ stays sorted after erase(), and positionOf() can binary-search
 * a number back to its current index. indexOf() and find() go through the path map, except for
 * path-less records, which are never indexed and are matched by identity.
 */
#include "transfer/KVSendFileList.h"

#include <algorithm>

#include "transfer/KVFileTransmitDelegate.h"

void KVSendFileList::append(KVSendFileInfoPtr info) {
    // clear() does not reset nextNumber_, so numbers only grow and a stale number never matches a
    // newer record.
    const uint64_t number = nextNumber_++;
    std::string path = info->filePath();
    // A record without a path stays out of byPath_.
    if (!path.empty()) byPath_[std::move(path)].push_back({number, info});
    numbers_.push_back(number);
    records_.push_back(std::move(info));
}

void KVSendFileList::replace(std::vector<KVSendFileInfoPtr> records) {
    clear();
    records_.reserve(records.size());
    numbers_.reserve(records.size());
    for (auto& info : records) append(std::move(info));
}

void KVSendFileList::clear() {
    records_.clear();
    numbers_.clear();
    byPath_.clear();
}

void KVSendFileList::erase(size_t index) {
    if (index >= records_.size()) return;
    const uint64_t number = numbers_[index];
    if (auto found = byPath_.find(records_[index]->filePath()); found != byPath_.end()) {
        // Removal is by number, so only this position's entry goes even when the same record was
        // appended twice; an emptied path key is dropped.
        std::erase_if(found->second, [number](const Numbered& entry) { return entry.number == number; });
        if (found->second.empty()) byPath_.erase(found);
    }
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
    numbers_.erase(numbers_.begin() + static_cast<std::ptrdiff_t>(index));
}

size_t KVSendFileList::positionOf(uint64_t number) const {
    auto it = std::lower_bound(numbers_.begin(), numbers_.end(), number);
    // Example: numbers_ {2, 5, 9} and number 5 give index 1; number 6 lands on 9 and gives
    // KVNotFound.
    return it != numbers_.end() && *it == number ? static_cast<size_t>(it - numbers_.begin()) : KVNotFound;
}

size_t KVSendFileList::indexOf(const KVSendFileInfo& info) const {
    const std::string path = info.filePath();
    if (path.empty()) {
        // Equal only to itself.
        for (size_t i = 0; i < records_.size(); ++i)
            if (records_[i].get() == &info) return i;
        return KVNotFound;
    }
    auto found = byPath_.find(path);
    if (found == byPath_.end() || found->second.empty()) return KVNotFound;
    // The front entry is the earliest record still holding this path, because entries are pushed
    // in number order and erase keeps that order.
    return positionOf(found->second.front().number);
}

KVSendFileInfoPtr KVSendFileList::find(const std::string& filePath, uint64_t fileSize) const {
    auto found = byPath_.find(filePath);
    if (found == byPath_.end()) return nullptr;
    // Only records sharing the path are walked, and the first with a matching size is returned.
    for (const auto& entry : found->second)
        if (entry.info->fileSize() == fileSize) return entry.info;
    return nullptr;
}
