#include "mirroring/KVNALUSplitter.h"

#include <cstring>

#include "platform/foundation/KVLog.h"

namespace {
// A start code (3 or 4 bytes) begins at p; needs p + 3 < n.
inline bool startCodeAt(const uint8_t* b, size_t p) {
    return b[p] == 0 && b[p + 1] == 0 && (b[p + 2] == 1 || (b[p + 2] == 0 && b[p + 3] == 1));
}
}  // namespace

void KVNALUSplitter::reset() {
    buffer_.clear();
    searchTag_ = 0;
    discarding_ = false;
}

bool KVNALUSplitter::resynchronise() {
    const uint8_t* b = buffer_.data();
    const size_t n = buffer_.size();
    for (size_t p = 0; p + 3 < n; ++p) {
        const void* zero = std::memchr(b + p, 0, n - 3 - p);
        if (zero == nullptr) break;
        p = static_cast<size_t>(static_cast<const uint8_t*>(zero) - b);
        if (startCodeAt(b, p)) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(p));
            discarding_ = false;
            searchTag_ = 0;
            return true;
        }
    }
    // Keep the last three bytes: they may be the beginning of the next start code.
    if (n > 3) buffer_.erase(buffer_.begin(), buffer_.end() - 3);
    return false;
}

void KVNALUSplitter::append(const uint8_t* data, size_t length, const UnitHandler& onUnit) {
    if (length == 0) return;
    buffer_.insert(buffer_.end(), data, data + length);
    if (discarding_ && !resynchronise()) return;

    const uint8_t* b = buffer_.data();
    const size_t n = buffer_.size();
    size_t start = 0;
    // Positions p with p + 3 < n are examined; the last three bytes wait for more data.
    for (size_t p = searchTag_; p + 3 < n; ++p) {
        const void* zero = std::memchr(b + p, 0, n - 3 - p);
        if (zero == nullptr) break;
        p = static_cast<size_t>(static_cast<const uint8_t*>(zero) - b);
        if (p < start + 3 || !startCodeAt(b, p)) continue;
        // The unit B[start, p): an empty one, or a three-byte code followed by a zero byte, is discarded.
        const size_t size = p - start;
        const bool discard = size < 4 || (b[start + 1] == 0 && b[start + 2] == 1 && b[start + 3] == 0);
        if (!discard && onUnit) onUnit(Bytes(b + start, b + p));
        start = p;
    }
    if (start > 0) buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));

    const size_t m = buffer_.size();
    searchTag_ = m < 5 ? 0 : m - 4;
    if (m > maxUnitSize_) {
        KVLog("NAL unit over %zu bytes without a start code, dropped", maxUnitSize_);
        ++droppedUnits_;
        discarding_ = true;
        buffer_.erase(buffer_.begin(), buffer_.end() - 3);
        searchTag_ = 0;
    }
}
