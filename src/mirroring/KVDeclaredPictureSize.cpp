#include "mirroring/KVDeclaredPictureSize.h"

#include <array>

namespace {

constexpr uint8_t kNalSequenceParameterSet = 7;

// Reads the bits of a NAL unit's payload, leaving out the emulation prevention bytes (the 03 of 00 00 03)
// that keep start codes out of it. Reading past the end fails, and every later read with it.
class PayloadBits {
public:
    PayloadBits(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    bool failed() const { return failed_; }

    uint32_t bit() {
        if (bitsLeft_ == 0 && !nextByte()) return 0;
        --bitsLeft_;
        return (current_ >> bitsLeft_) & 1u;
    }
    uint32_t bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 1 | bit();
        return value;
    }
    // ue(v): an unsigned Exp-Golomb code, at most 32 bits of value.
    uint64_t unsignedCode() {
        int zeros = 0;
        while (!failed_ && bit() == 0) {
            if (++zeros > 32) failed_ = true;
        }
        if (failed_) return 0;
        return (uint64_t{1} << zeros) - 1 + bits(zeros);
    }
    // se(v).
    int64_t signedCode() {
        const uint64_t code = unsignedCode();
        return code % 2 == 1 ? static_cast<int64_t>((code + 1) / 2) : -static_cast<int64_t>(code / 2);
    }

private:
    bool nextByte() {
        if (at_ < length_ && zeros_ >= 2 && data_[at_] == 3) {
            ++at_;
            zeros_ = 0;
        }
        if (at_ >= length_) {
            failed_ = true;
            return false;
        }
        current_ = data_[at_++];
        zeros_ = current_ == 0 ? zeros_ + 1 : 0;
        bitsLeft_ = 8;
        return true;
    }

    const uint8_t* data_;
    size_t length_;
    size_t at_ = 0;
    int zeros_ = 0;
    uint8_t current_ = 0;
    int bitsLeft_ = 0;
    bool failed_ = false;
};

// The profiles whose sets carry the chroma format, the bit depths and the scaling matrices.
bool hasChromaFormat(uint32_t profile) {
    constexpr std::array<uint32_t, 13> kProfiles{100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    for (uint32_t p : kProfiles)
        if (p == profile) return true;
    return false;
}

void skipScalingList(PayloadBits& bits, int size) {
    int64_t last = 8, next = 8;
    for (int j = 0; j < size && !bits.failed(); ++j) {
        if (next != 0) next = (last + bits.signedCode() + 256) % 256;
        if (next != 0) last = next;
    }
}

}  // namespace

std::optional<KVDeclaredPictureSize> KVDeclaredPictureSize::of(const uint8_t* unit, size_t length) {
    // Past the start code, if any, to the NAL header.
    size_t at = 0;
    while (at < length && at < 3 && unit[at] == 0) ++at;
    if (at >= 2 && at < length && unit[at] == 1) ++at;
    else at = 0;
    if (at >= length || (unit[at] & 0x1f) != kNalSequenceParameterSet) return std::nullopt;

    PayloadBits bits(unit + at + 1, length - at - 1);
    const uint32_t profile = bits.bits(8);
    bits.bits(16);  // constraint flags, level
    bits.unsignedCode();  // seq_parameter_set_id
    if (hasChromaFormat(profile)) {
        const uint64_t chromaFormat = bits.unsignedCode();
        if (chromaFormat == 3) bits.bit();  // separate_colour_plane_flag
        bits.unsignedCode();  // bit_depth_luma_minus8
        bits.unsignedCode();  // bit_depth_chroma_minus8
        bits.bit();           // qpprime_y_zero_transform_bypass_flag
        if (bits.bit()) {     // seq_scaling_matrix_present_flag
            const int lists = chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists && !bits.failed(); ++i)
                if (bits.bit()) skipScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    bits.unsignedCode();  // log2_max_frame_num_minus4
    const uint64_t pictureOrderCountType = bits.unsignedCode();
    if (pictureOrderCountType == 0) {
        bits.unsignedCode();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pictureOrderCountType == 1) {
        bits.bit();          // delta_pic_order_always_zero_flag
        bits.signedCode();   // offset_for_non_ref_pic
        bits.signedCode();   // offset_for_top_to_bottom_field
        const uint64_t cycle = bits.unsignedCode();
        if (cycle > 255) return std::nullopt;
        for (uint64_t i = 0; i < cycle && !bits.failed(); ++i) bits.signedCode();
    }
    bits.unsignedCode();  // max_num_ref_frames
    bits.bit();           // gaps_in_frame_num_value_allowed_flag
    const uint64_t widthInMacroblocks = bits.unsignedCode() + 1;
    const uint64_t heightInMapUnits = bits.unsignedCode() + 1;
    const uint64_t frameMacroblocksOnly = bits.bit();
    if (bits.failed()) return std::nullopt;
    // Without frame_mbs_only_flag a map unit is a pair of macroblock rows (one of each field).
    return KVDeclaredPictureSize{widthInMacroblocks * 16, heightInMapUnits * (2 - frameMacroblocksOnly) * 16};
}
