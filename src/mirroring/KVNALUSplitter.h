#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Cuts a raw H.264 byte stream (Annex B: units after 00 00 01 or 00 00 00 01) into NAL units as it
// arrives in chunks of any size. A unit is handed on, with its own leading start code, once the next
// start code has arrived; so the last unit of a stream stays buffered.
//
// A position p of the buffer is a boundary when B[p] = B[p+1] = 0, p is at least 3 past where the unit
// being collected begins, and B[p+2] = 1 or B[p+2..p+3] = 00 01. Bytes before the first start code are
// part of the first unit. A unit whose bytes 1..3 are 00 01 00, and an empty unit (a bare 3-byte start
// code), are discarded. A unit that grows past `maxUnitSize` without a start code is dropped, and the
// bytes up to the next start code with it.
class KVNALUSplitter {
public:
    using Bytes = std::vector<uint8_t>;
    using UnitHandler = std::function<void(Bytes&& unit)>;

    explicit KVNALUSplitter(size_t maxUnitSize = 8u * 1024 * 1024) : maxUnitSize_(maxUnitSize) {}

    // Appends a chunk and hands on every unit it completes, in order.
    void append(const uint8_t* data, size_t length, const UnitHandler& onUnit);
    // Empties the buffer.
    void reset();

    // Bytes received and not yet handed on: the unit being collected and the unscanned tail.
    const Bytes& incompleteNALU() const { return incompleteNALU_; }
    // Where the next scan for start codes begins.
    uint64_t naluSearchTag() const { return naluSearchTag_; }
    // Units dropped for growing past the bound.
    uint64_t droppedUnitCount() const { return droppedUnits_; }

private:
    // After a drop: waits for the next start code, keeping only what may be its beginning. True once
    // found, with the buffer starting at it.
    bool resynchronise();

    const size_t maxUnitSize_;
    Bytes incompleteNALU_;
    uint64_t naluSearchTag_ = 0;
    bool discarding_ = false;
    uint64_t droppedUnits_ = 0;
};
