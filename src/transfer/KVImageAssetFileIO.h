#pragma once

#include <cstdint>
#include <memory>

#include "platform/photos/PhotoLibrary.h"
#include "transfer/KVFileIOInterface.h"

// The upload source: a photo-library item's representation read from an offset, one chunk at a time.
// Each chunk is read straight into the buffer that is then handed to the socket, so no chunk is copied.
class KVImageAssetFileIO final : public KVFileIOInterface {
public:
    // The largest chunk one read answers. Each chunk costs a file read, a socket send and a write report,
    // whatever its size: with 8 KiB chunks a large upload spent more on those than on its bytes. What the
    // display receives is the same byte stream whatever the chunk size.
    static constexpr uint64_t kChunkSize = 64 * 1024;

    KVImageAssetFileIO(std::shared_ptr<platform::photos::AssetRepresentation> representation, uint64_t offset);

    // Up to `length` (at most kChunkSize) bytes from the offset; none at or past the item's end. An item
    // that yields no bytes before its end (it was cut short while sent) is a failure.
    std::optional<Bytes> read(uint64_t length, KVError* error) override;
    void close() override;

    uint64_t offset() const { return offset_; }

private:
    std::shared_ptr<platform::photos::AssetRepresentation> representation_;
    uint64_t offset_;
};
