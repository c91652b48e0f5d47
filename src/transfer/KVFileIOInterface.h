#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/foundation/KVError.h"

using Bytes = std::vector<uint8_t>;

// The source or the sink of a transfer's bytes: a photo-library item when sending, a file when fetching.
// A source implements read, a sink write and synchronizeFile; both close.
class KVFileIOInterface {
public:
    virtual ~KVFileIOInterface() = default;

    virtual void close() = 0;
    // The next bytes, at most `length`; none at the end of the item. A failure answers none with `error`
    // filled, so that the caller can tell it from the end.
    virtual std::optional<Bytes> read(uint64_t /*length*/, KVError* /*error*/) { return std::nullopt; }
    // Appends the bytes; false (with the error) when they were not all written.
    virtual bool write(const uint8_t* /*data*/, size_t /*length*/, KVError* /*error*/) { return false; }
    // Flushes the file to storage; false (with the error) when that failed.
    virtual bool synchronizeFile(KVError* /*error*/) { return true; }
};
