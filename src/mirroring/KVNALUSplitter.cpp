#include "mirroring/KVNALUSplitter.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/foundation/KVLog.h"

namespace {
// A start code (3 or 4 bytes) begins at p; needs p + 3 < n.
inline bool startCodeAt(const uint8_t* b, size_t p) {
    return b[p] == 0 && b[p + 1] == 0 && (b[p + 2] == 1 || (b[p + 2] == 0 && b[p + 3] == 1));
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

constexpr size_t kNotFound = static_cast<size_t>(-1);

// The first position p in [from, end) with b[p] == b[p + 1] == 0, or kNotFound; b[end] must be readable.
// Only such positions can begin a start code, and in an encoded stream they are rare (emulation
// prevention keeps 00 00 out of a unit's payload), so eight positions are tested at a time: a byte of
// `b[p..p+7] | b[p+1..p+8]` is zero exactly where a pair begins.
inline size_t findZeroPair(const uint8_t* b, size_t from, size_t end) {
    constexpr uint64_t kLows = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    size_t p = from;
#if defined(__SSE2__)
    // Sixteen at a time where the instructions are there.
    const __m128i zero = _mm_setzero_si128();
    for (; p + 16 <= end; p += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p + 1));
        const auto pairs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(here, next), zero)));
        if (pairs != 0) return p + static_cast<size_t>(std::countr_zero(pairs));
    }
#endif
    for (; p + 8 <= end; p += 8) {
        const uint64_t pairs = load64(b + p) | load64(b + p + 1);
        const uint64_t zeros = (pairs - kLows) & ~pairs & kHighs;  // non-zero exactly when a byte is zero
        if (zeros == 0) continue;
        if constexpr (std::endian::native == std::endian::little) {
            // The lowest flag marks the first zero byte (flags above it may be borrows).
            return p + static_cast<size_t>(std::countr_zero(zeros)) / 8;
        } else {
            break;  // the bytewise loop below finds it
        }
    }
    for (; p < end; ++p) {
        if (b[p] == 0 && b[p + 1] == 0) return p;
    }
    return kNotFound;
}
}  // namespace

void KVNALUSplitter::reset() {
    incompleteNALU_.clear();
    naluSearchTag_ = 0;
    discarding_ = false;
}

bool KVNALUSplitter::resynchronise() {
    const uint8_t* b = incompleteNALU_.data();
    const size_t n = incompleteNALU_.size();
    for (size_t p = 0; n > 3; ++p) {
        p = findZeroPair(b, p, n - 3);
        if (p == kNotFound) break;
        if (startCodeAt(b, p)) {
            incompleteNALU_.erase(incompleteNALU_.begin(),
                                  incompleteNALU_.begin() + static_cast<std::ptrdiff_t>(p));
            discarding_ = false;
            naluSearchTag_ = 0;
            return true;
        }
    }
    // Keep the last three bytes: they may be the beginning of the next start code.
    if (n > 3) incompleteNALU_.erase(incompleteNALU_.begin(), incompleteNALU_.end() - 3);
    return false;
}

void KVNALUSplitter::append(const uint8_t* data, size_t length, const UnitHandler& onUnit) {
    if (length == 0) return;
    incompleteNALU_.insert(incompleteNALU_.end(), data, data + length);
    if (discarding_ && !resynchronise()) return;

    const uint8_t* b = incompleteNALU_.data();
    const size_t n = incompleteNALU_.size();
    size_t start = 0;
    // Positions p with p + 3 < n are examined; the last three bytes wait for more data.
    for (size_t p = naluSearchTag_; n > 3; ++p) {
        p = findZeroPair(b, p, n - 3);
        if (p == kNotFound) break;
        if (p < start + 3 || !startCodeAt(b, p)) continue;
        // The unit B[start, p): an empty one, or a three-byte code followed by a zero byte, is discarded.
        const size_t size = p - start;
        const bool discard = size < 4 || (b[start + 1] == 0 && b[start + 2] == 1 && b[start + 3] == 0);
        if (!discard && onUnit) onUnit(Bytes(b + start, b + p));
        start = p;
    }
    if (start > 0) {
        const auto kept = incompleteNALU_.begin() + static_cast<std::ptrdiff_t>(start);
        incompleteNALU_.erase(incompleteNALU_.begin(), kept);
    }

    const size_t m = incompleteNALU_.size();
    naluSearchTag_ = m < 5 ? 0 : m - 4;
    if (m > maxUnitSize_) {
        KVLog("NAL unit over %zu bytes without a start code, dropped", maxUnitSize_);
        ++droppedUnits_;
        discarding_ = true;
        if (m > 3) incompleteNALU_.erase(incompleteNALU_.begin(), incompleteNALU_.end() - 3);
        naluSearchTag_ = 0;
    }
}
