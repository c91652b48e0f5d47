#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "transfer/KVSendFileInfo.h"

// The engine's send list: its upload records in order, oldest first, with an index by file path, so that
// the record of an item and a record's position are found without walking the list, however long it is.
// Records are equal by file path (a record without a path only to itself). Not thread-safe: the engine
// uses it inside blocks of its access queue.
class KVSendFileList {
public:
    const std::vector<KVSendFileInfoPtr>& records() const { return records_; }
    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }

    void append(KVSendFileInfoPtr info);
    void replace(std::vector<KVSendFileInfoPtr> records);
    void clear();
    void erase(size_t index);

    // The position of the first record equal to `info`, or KVNotFound.
    size_t indexOf(const KVSendFileInfo& info) const;
    // The first record of this path and size; null when none.
    KVSendFileInfoPtr find(const std::string& filePath, uint64_t fileSize) const;

private:
    // Each record gets a number as it comes: the list is in the order of the numbers, so a number's
    // position is found by a binary search.
    struct Numbered {
        uint64_t number;
        KVSendFileInfoPtr info;
    };
    size_t positionOf(uint64_t number) const;

    std::vector<KVSendFileInfoPtr> records_;
    std::vector<uint64_t> numbers_;  // beside records_, ascending
    uint64_t nextNumber_ = 0;
    // path → the records with that path, in list order
    std::unordered_map<std::string, std::vector<Numbered>> byPath_;
};
