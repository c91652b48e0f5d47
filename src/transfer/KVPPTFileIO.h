#pragma once

#include <cstdint>
#include <string>

#include "transfer/KVFileIOInterface.h"

// The download sink: the partial file of a slide image, written from the resume offset on.
class KVPPTFileIO final : public KVFileIOInterface {
public:
    // Creates the file when it is missing and opens it for writing at `offset`. Bytes after the offset
    // (left by an earlier attempt) are cut off; a file shorter than the offset cannot be resumed there
    // and is an error (KVTransferErrors::partialFileShorter: the engine then starts the download again).
    // When opening fails the sink is inert and `error` says why.
    KVPPTFileIO(const std::string& path, uint64_t offset, KVError* error);
    ~KVPPTFileIO() override;
    KVPPTFileIO(const KVPPTFileIO&) = delete;
    KVPPTFileIO& operator=(const KVPPTFileIO&) = delete;

    bool isOpen() const { return fileHandle_ >= 0; }
    // Appends every byte or fails; no bytes change nothing.
    bool write(const uint8_t* data, size_t length, KVError* error) override;
    bool synchronizeFile(KVError* error) override;
    void close() override;

    uint64_t position() const { return position_; }

private:
    int fileHandle_ = -1;
    uint64_t position_ = 0;
};
