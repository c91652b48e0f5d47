/*
 * Builds H.264 units bit by bit for streams that no encoder would produce. PayloadWriter gathers
 * fixed-width fields and Exp-Golomb codes, then unit() packs them into a NAL unit with start code
 * and emulation prevention. sequenceParameterSet writes what a DeclaredSize asks for and can write
 * one named code over-long; the picture parameter set and the key slice heads refer to set 0 by
 * default. streamDeclaring chains a sequence set, a picture set, a key slice head and an access
 * unit delimiter, and joined concatenates units into one buffer.
 */
#include "support/StreamHeaders.h"

namespace kvtest {

void PayloadWriter::bits(int count, uint64_t value) {
    // Most significant bit first, keeping only the low `count` bits of value.
    for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1u) != 0);
}

// ue(v): value + 1 in binary, preceded by as many zeros as it has bits after its leading one.
// Value 3 gives coded 4 (100), length 2, so the bits are 00 100.
void PayloadWriter::unsignedCode(uint64_t value) {
    const uint64_t coded = value + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    bits(length, 0);
    bits(length + 1, coded);
}

void PayloadWriter::signedCode(int64_t value) {
    // se(v) mapping: a positive v becomes 2v − 1, zero or negative becomes −2v; 1 → 1, −1 → 2, 0 →
    // 0.
    unsignedCode(value > 0 ? static_cast<uint64_t>(value) * 2 - 1 : static_cast<uint64_t>(-value) * 2);
}

std::vector<uint8_t> PayloadWriter::unit(uint8_t header) const {
    std::vector<bool> payload = bits_;
    payload.push_back(true);  // rbsp_stop_one_bit
    while (payload.size() % 8 != 0) payload.push_back(false);
    std::vector<uint8_t> out{0, 0, 0, 1, header};
    int zeros = 0;
    for (size_t i = 0; i < payload.size(); i += 8) {
        uint8_t byte = 0;
        for (size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | (payload[i + b] ? 1 : 0));
        // After two zero bytes, any byte from 0 to 3 gets a 3 written before it and the zero count
        // restarts, so 00 00 01 in the payload goes out as 00 00 03 01. Counting starts at the
        // payload, not the header.
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<uint8_t> sequenceParameterSet(const DeclaredSize& size) {
    PayloadWriter w;
    const auto code = [&](const char* field, uint64_t value) {
        // Only the field named in longCodeIn is written long: 33 zeros, a one, then value in 33
        // bits, instead of the shortest code.
        if (size.longCodeIn != field) return w.unsignedCode(value);
        w.bits(33, 0);
        w.bits(1, 1);
        w.bits(33, value);
    };
    const auto signedCode = [&](const char* field, int64_t value) {
        // Signed fields go through `code` so that they too can be the one written long.
        code(field, value > 0 ? static_cast<uint64_t>(value) * 2 - 1 : static_cast<uint64_t>(-value) * 2);
    };
    w.bits(8, static_cast<uint64_t>(size.profile));
    w.bits(8, 0);  // constraint flags
    w.bits(8, static_cast<uint64_t>(size.level));
    code("seq_parameter_set_id", size.id);
    // Present when chromaFields says so; unset, they follow the profile, written from 100 on.
    if (size.chromaFields.value_or(size.profile >= 100)) {
        code("chroma_format_idc", 1);  // 4:2:0
        code("bit_depth_luma_minus8", static_cast<uint64_t>(size.bitDepth - 8));
        code("bit_depth_chroma_minus8", static_cast<uint64_t>(size.bitDepth - 8));
        // qpprime_y_zero_transform_bypass_flag, always zero here.
        w.bits(1, 0);
        // A long delta_scale needs a scaling list to live in, so it turns the matrix on.
        const bool matrix = size.scalingMatrix || size.longCodeIn == "delta_scale";
        w.bits(1, matrix ? 1 : 0);
        if (matrix) {
            // Eight lists: the first of 4×4 and the first of 8×8 given (flat but for one step), the others not.
            for (int i = 0; i < 8; ++i) {
                // Lists 0 and 6 are the first 4×4 and first 8×8. Every delta is 0 except at j = 3,
                // where it is 5; only list 0's step goes through the signed lambda, so only it can
                // be written long.
                const bool given = i == 0 || i == 6;
                w.bits(1, given ? 1 : 0);
                if (!given) continue;
                const int count = i < 6 ? 16 : 64;
                for (int j = 0; j < count; ++j) {
                    if (i == 0 && j == 3) signedCode("delta_scale", 5);
                    else w.signedCode(j == 3 ? 5 : 0);
                }
            }
        }
    }
    code("log2_max_frame_num_minus4", 0);
    code("pic_order_cnt_type", static_cast<uint64_t>(size.pictureOrderCountType));
    // Type 0 carries an lsb length, type 1 a cycle of offsets, type 2 nothing further.
    if (size.pictureOrderCountType == 0) {
        code("log2_max_pic_order_cnt_lsb_minus4", 0);
    } else if (size.pictureOrderCountType == 1) {
        // delta_pic_order_always_zero_flag off, then a cycle of two reference-frame offsets, 3 and
        // −3.
        w.bits(1, 0);
        signedCode("offset_for_non_ref_pic", 1);
        signedCode("offset_for_top_to_bottom_field", -1);
        code("num_ref_frames_in_pic_order_cnt_cycle", 2);
        signedCode("offset_for_ref_frame", 3);
        signedCode("offset_for_ref_frame", -3);
    }
    code("max_num_ref_frames", 1);
    w.bits(1, 0);  // gaps_in_frame_num_value_allowed_flag
    code("pic_width_in_mbs_minus1", size.widthInMacroblocks - 1);
    code("pic_height_in_map_units_minus1", size.heightInMapUnits - 1);
    // frame_mbs_only_flag; only when it is zero does the adaptive-field flag follow.
    w.bits(1, size.frameMacroblocksOnly ? 1 : 0);
    if (!size.frameMacroblocksOnly) w.bits(1, 0);  // mb_adaptive_frame_field_flag
    w.bits(1, 1);  // direct_8x8_inference_flag
    w.bits(1, 0);  // frame_cropping_flag
    w.bits(1, 0);  // vui_parameters_present_flag
    return w.unit(0x67);
}

std::vector<uint8_t> pictureParameterSet(uint64_t setId) {
    PayloadWriter pps;
    pps.unsignedCode(0);      // pic_parameter_set_id
    pps.unsignedCode(setId);  // seq_parameter_set_id
    // entropy_coding_mode_flag and bottom_field_pic_order_in_frame_present_flag.
    pps.bits(2, 0);           // CAVLC, no bottom-field order
    pps.unsignedCode(0);      // one slice group
    pps.unsignedCode(0);      // num_ref_idx_l0_default_active_minus1
    pps.unsignedCode(0);      // num_ref_idx_l1_default_active_minus1
    pps.bits(3, 0);           // no weighted prediction
    pps.signedCode(0);        // pic_init_qp_minus26
    pps.signedCode(0);        // pic_init_qs_minus26
    pps.signedCode(0);        // chroma_qp_index_offset
    pps.bits(3, 0);           // no deblocking control, constrained intra or redundant picture count
    return pps.unit(0x68);
}

std::vector<std::vector<uint8_t>> keySliceHeadsForAnySet() {
    std::vector<std::vector<uint8_t>> heads;
    // The order loop covers −1 (one se delta), 0 (no order count) and lsb lengths 4 to 16, so
    // there are 13 × 2 × 15 = 390 heads.
    constexpr int kNoOrderCount = 0, kDelta = -1;  // besides lsb lengths 4 to 16
    for (int frameNumBits = 4; frameNumBits <= 16; ++frameNumBits) {
        for (bool fieldFlag : {false, true}) {
            for (int order = kDelta; order <= 16; ++order) {
                // Lengths 1 to 3 cannot be declared, since the set stores the lsb length minus 4.
                if (order > kNoOrderCount && order < 4) continue;
                PayloadWriter slice;
                slice.unsignedCode(0);  // first_mb_in_slice
                slice.unsignedCode(7);  // I
                slice.unsignedCode(0);  // pic_parameter_set_id
                slice.bits(frameNumBits, 0);
                if (fieldFlag) slice.bits(1, 0);  // a frame
                slice.unsignedCode(0);            // idr_pic_id
                if (order == kDelta) slice.signedCode(0);
                if (order >= 4) slice.bits(order, 0);
                slice.bits(2, 0);             // no_output_of_prior_pics_flag, long_term_reference_flag
                slice.signedCode(0);          // slice_qp_delta
                // Thirty-two one bits stand in for macroblock data.
                slice.bits(32, 0xffffffff);  // the first macroblocks
                heads.push_back(slice.unit(0x65));
            }
        }
    }
    return heads;
}

std::vector<std::vector<uint8_t>> streamDeclaring(const DeclaredSize& size) {
    std::vector<std::vector<uint8_t>> units;
    units.push_back(sequenceParameterSet(size));
    units.push_back(pictureParameterSet());
    PayloadWriter slice;
    slice.unsignedCode(0);  // first_mb_in_slice
    slice.unsignedCode(7);  // I, as every slice of the picture
    slice.unsignedCode(0);  // pic_parameter_set_id
    // Four bits, matching log2_max_frame_num_minus4 of 0 in the sequence set.
    slice.bits(4, 0);       // frame_num
    if (!size.frameMacroblocksOnly) slice.bits(1, 0);  // field_pic_flag: a frame
    slice.unsignedCode(0);  // idr_pic_id
    // Likewise four bits, matching log2_max_pic_order_cnt_lsb_minus4 of 0.
    if (size.pictureOrderCountType == 0) slice.bits(4, 0);  // pic_order_cnt_lsb
    slice.bits(2, 0);       // no_output_of_prior_pics_flag, long_term_reference_flag
    slice.signedCode(0);    // slice_qp_delta
    slice.bits(32, 0xffffffff);  // the first macroblocks, of no use to anyone
    units.push_back(slice.unit(0x65));
    units.push_back(accessUnitDelimiter());
    return units;
}

const std::vector<uint8_t>& accessUnitDelimiter() {
    static const std::vector<uint8_t> unit{0, 0, 0, 1, 0x09, 0xf0};
    return unit;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> out;
    for (const auto& unit : units) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

}  // namespace kvtest
