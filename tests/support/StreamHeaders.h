#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

// Writes the payload of an H.264 unit bit by bit: for units that an encoder would not make.
class PayloadWriter {
public:
    void bits(int count, uint64_t value);
    void unsignedCode(uint64_t value);  // ue(v)
    void signedCode(int64_t value);     // se(v)
    // The unit: a 4-byte start code, the NAL header byte, then the payload with its stop bit, padded to a
    // byte, with emulation prevention bytes where the payload would hold a start code.
    std::vector<uint8_t> unit(uint8_t header) const;

private:
    std::vector<bool> bits_;
};

// What a handmade sequence parameter set declares.
struct DeclaredSize {
    uint64_t widthInMacroblocks = 1;
    uint64_t heightInMapUnits = 1;  // macroblock rows, or pairs of them without frameMacroblocksOnly
    bool frameMacroblocksOnly = true;
    int profile = 66;
    // The chroma format, bit depths and scaling matrices, as high profiles carry them; none: from 100 on.
    std::optional<bool> chromaFields;
    bool scalingMatrix = false;  // with chroma fields only
    int bitDepth = 8;            // luma and chroma, with chroma fields only
    int pictureOrderCountType = 2;
    int level = 51;
    uint64_t id = 0;
    // The field (named as the standard names it) whose code is written over-long, with 33 leading zeros,
    // for sets an encoder would not make; empty: every code as it should be.
    std::string longCodeIn;
};
std::vector<uint8_t> sequenceParameterSet(const DeclaredSize& size);

// A stream whose parameter set declares `size` (macroblocks of 16 × 16 pixels) and that holds no
// picture: the parameter sets and the head of a key picture, which is all a decoder needs to take the
// memory for pictures of that size; an access unit delimiter after it, so that a listener hands the key
// picture on.
std::vector<std::vector<uint8_t>> streamDeclaring(const DeclaredSize& size);

// A picture parameter set (id 0, CAVLC, nothing optional) that refers to sequence parameter set `setId`.
std::vector<uint8_t> pictureParameterSet(uint64_t setId = 0);

// Heads of key pictures that refer to picture parameter set 0, one for each way a sequence parameter set
// may lay out a key slice's header (with that parameter set) up to its first macroblock: frame_num of 4 to
// 16 bits, with or without field_pic_flag, a picture order count of 4 to 16 bits, its type-1 delta or
// nothing. Whichever set is in force, a decoder reads one of them as a key picture's header.
std::vector<std::vector<uint8_t>> keySliceHeadsForAnySet();

// An access unit delimiter, with its start code: ends the picture before it for a listener.
const std::vector<uint8_t>& accessUnitDelimiter();
// The units one after another, as a display sends them.
std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& units);

}  // namespace kvtest
