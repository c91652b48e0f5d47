#include "transfer/KVImageAssetFileIO.h"

#include <algorithm>

#include "transfer/KVTransferErrors.h"

namespace {

// The library's own words for an item that went or changed under the upload become the texts the user
// reads for those cases; other failures pass as they are.
KVError readFailure(const KVError& error) {
    if (error.domain != platform::photos::kPhotoLibraryErrorDomain) return error;
    if (error.code == platform::photos::PhotoLibraryItemDeletedError) return KVTransferErrors::fileNotExist();
    if (error.code == platform::photos::PhotoLibraryItemChangedError) return KVTransferErrors::itemChanged();
    return error;
}

}  // namespace

KVImageAssetFileIO::KVImageAssetFileIO(std::shared_ptr<platform::photos::AssetRepresentation> representation,
                                       uint64_t offset)
    : representation_(std::move(representation)), offset_(offset) {}

std::optional<Bytes> KVImageAssetFileIO::read(uint64_t length, KVError* error) {
    if (!representation_) return std::nullopt;
    const uint64_t size = representation_->size();
    if (offset_ >= size || length == 0) return std::nullopt;
    const size_t wanted = static_cast<size_t>(std::min({length, kChunkSize, size - offset_}));
    Bytes chunk(wanted);
    KVError readError;
    const std::optional<size_t> count = representation_->getBytes(chunk.data(), offset_, wanted, &readError);
    if (!count || *count == 0) {
        if (error) *error = count ? KVTransferErrors::itemCutShort() : readFailure(readError);
        return std::nullopt;
    }
    chunk.resize(*count);
    offset_ += *count;
    return chunk;
}

void KVImageAssetFileIO::close() { representation_.reset(); }
