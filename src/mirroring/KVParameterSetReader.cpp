#include "mirroring/KVParameterSetReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "platform/media/CodecLibrary.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kNalSequenceParameterSet = 7;
constexpr uint8_t kSequenceParameterSetHeader = 0x67;
constexpr uint8_t kPictureParameterSetHeader = 0x68;
constexpr uint8_t kKeySliceHeader = 0x65;
// Added to the level of the decoder's log lines: past every level that is written. What it finds wrong
// with a set is the listener's to say, once.
constexpr int kQuiet = AV_LOG_TRACE + AV_LOG_FATAL;
// A bit depth the decoder reads in a set but makes no picture parameter set for.
constexpr int kUnusableBitDepth = 11;
// pic_init_qp_minus26 of a picture parameter set whose pictures the decoder refuses: their quantiser, 52
// at 8 bits, is past the range.
constexpr uint32_t kQuantiserPastTheRange = 26;

// Where the first start code 00 00 01 of `data` ends; `length` when there is none.
size_t pastStartCode(const uint8_t* data, size_t length, size_t from = 0) {
    for (size_t i = from; i + 2 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
    }
    return length;
}

// Where the NAL unit that begins at `data` ends for libavcodec: at 00 00 01 or 00 00 02.
size_t unitEnd(const uint8_t* data, size_t length) {
    for (size_t i = 0; i + 2 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] == 1 || data[i + 2] == 2)) return i;
    }
    return length;
}

// The payload without its emulation prevention bytes (the 03 of 00 00 03), as libavcodec takes them out.
Bytes withoutEmulationPrevention(const uint8_t* data, size_t length) {
    Bytes out;
    out.reserve(length);
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(data[i]);
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The set's id, ue(v) after profile, constraint flags and level, read as libavcodec reads it: through a
// window of nine bits, which gives 0 to 30, and 31 for 000001000 (whatever the two bits after it); any
// other window is out of range. Bits past the payload read as zeros.
std::optional<uint32_t> setId(const Bytes& payload) {
    constexpr size_t kAt = 24;
    constexpr int kWindow = 9;
    uint32_t window = 0;
    for (size_t i = kAt; i < kAt + kWindow; ++i) {
        const uint32_t bit = i / 8 < payload.size() ? (payload[i / 8] >> (7 - i % 8)) & 1u : 0u;
        window = window << 1 | bit;
    }
    if (window == 0b000001000) return 31;
    if (window < 0b000010000) return std::nullopt;
    int zeros = 0;
    while ((window >> (kWindow - 1 - zeros) & 1u) == 0) ++zeros;
    const int codeLength = 2 * zeros + 1;
    return (window >> (kWindow - codeLength)) - 1;
}

// Writes a unit's payload bit by bit, with its stop bit.
class PayloadWriter {
public:
    void bit(bool value) { bits_.push_back(value); }
    void bits(int count, uint32_t value) {
        for (int i = count - 1; i >= 0; --i) bit(((value >> i) & 1u) != 0);
    }
    void unsignedCode(uint32_t value) {
        const uint64_t coded = uint64_t{value} + 1;
        int length = 0;
        while ((coded >> length) > 1) ++length;
        for (int i = 0; i < length; ++i) bit(false);
        for (int i = length; i >= 0; --i) bit(((coded >> i) & 1u) != 0);
    }
    // A start code, the header, then the payload with emulation prevention bytes.
    void appendUnit(Bytes& out, uint8_t header) {
        bit(true);
        while (bits_.size() % 8 != 0) bit(false);
        out.insert(out.end(), {0, 0, 1, header});
        int zeros = 0;
        for (size_t i = 0; i < bits_.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | (bits_[i + b] ? 1 : 0));
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
    }

private:
    std::vector<bool> bits_;
};

// A sequence parameter set of one macroblock with id `id` and luma and chroma of `bitDepth` bits.
void appendParameterSet(Bytes& out, uint32_t id, int bitDepth) {
    PayloadWriter set;
    const bool high = bitDepth != 8;
    set.bits(8, high ? 100 : 66);  // profile: High carries the bit depths, Baseline does not
    set.bits(8, 0);                // constraint flags
    set.bits(8, 30);               // level
    set.unsignedCode(id);
    if (high) {
        set.unsignedCode(1);  // chroma_format_idc: 4:2:0
        set.unsignedCode(static_cast<uint32_t>(bitDepth - 8));
        set.unsignedCode(static_cast<uint32_t>(bitDepth - 8));
        set.bit(false);  // qpprime_y_zero_transform_bypass_flag
        set.bit(false);  // no scaling matrices
    }
    set.unsignedCode(0);  // log2_max_frame_num_minus4
    set.unsignedCode(2);  // pic_order_cnt_type
    set.unsignedCode(1);  // max_num_ref_frames
    set.bit(false);       // gaps_in_frame_num_value_allowed_flag
    set.unsignedCode(0);  // pic_width_in_mbs_minus1
    set.unsignedCode(0);  // pic_height_in_map_units_minus1
    set.bit(true);        // frame_mbs_only_flag
    set.bit(true);        // direct_8x8_inference_flag
    set.bit(false);       // no cropping
    set.bit(false);       // no VUI
    set.appendUnit(out, kSequenceParameterSetHeader);
}

// A picture parameter set `id` (CAVLC, nothing optional) that refers to sequence parameter set `setId`,
// with pic_init_qp_minus26 of `quantiser` (positive).
void appendPictureParameterSet(Bytes& out, uint32_t id, uint32_t setId, uint32_t quantiser) {
    PayloadWriter pps;
    pps.unsignedCode(id);
    pps.unsignedCode(setId);
    pps.bit(false);                                            // CAVLC
    pps.bit(false);                                            // no bottom-field picture order
    pps.unsignedCode(0);                                       // one slice group
    pps.unsignedCode(0);                                       // num_ref_idx_l0_default_active_minus1
    pps.unsignedCode(0);                                       // num_ref_idx_l1_default_active_minus1
    pps.bits(3, 0);                                            // no weighted prediction
    pps.unsignedCode(quantiser == 0 ? 0 : quantiser * 2 - 1);  // pic_init_qp_minus26: se(v)
    pps.unsignedCode(0);                                       // pic_init_qs_minus26
    pps.unsignedCode(0);                                       // chroma_qp_index_offset
    pps.bits(3, 0);  // no deblocking control, constrained intra or redundant picture count
    pps.appendUnit(out, kPictureParameterSetHeader);
}

// The head of a key picture that refers to picture parameter set `id`. After the parameter set's id every
// bit is 1: each field of fixed length takes any value, and each code reads as 0, so the head reads as a
// key picture's whatever layout the sequence parameter set gives it (frame number and picture order of
// any length, field pictures or not).
void appendKeyPictureHead(Bytes& out, uint32_t id) {
    PayloadWriter slice;
    slice.unsignedCode(0);  // first_mb_in_slice
    slice.unsignedCode(7);  // I, as every slice of the picture
    slice.unsignedCode(id);
    slice.bits(32, 0xffffffff);
    slice.bits(32, 0xffffffff);
    slice.appendUnit(out, kKeySliceHeader);
}

}  // namespace

KVParameterSetReader::KVParameterSetReader(const KVMirroringConfig& config)
    : maxPixels_(static_cast<int64_t>(
          std::min<uint64_t>(config.maxPaddedPicturePixels(), std::numeric_limits<int64_t>::max()))) {}

KVParameterSetReader::~KVParameterSetReader() {
    closeDecoder();
}

void KVParameterSetReader::reset() {
    closeDecoder();
    lastSet_ = Bytes();
    lastReading_.reset();
}

bool KVParameterSetReader::openDecoder() {
    if (context_ != nullptr) return true;
    const platform::media::CodecLibrary* codecs = platform::media::codecLibrary();
    if (codecs == nullptr) return false;
    const AVCodec* codec = codecs->findDecoder(AV_CODEC_ID_H264);
    context_ = codec != nullptr ? codecs->allocContext(codec) : nullptr;
    if (context_ == nullptr) return false;
    // As the stream's decoder is set up, on one thread.
    context_->max_pixels = maxPixels_;
    context_->thread_count = 1;
    context_->log_level_offset = kQuiet;
    context_->opaque = this;
    context_->get_format = [](AVCodecContext* context, const AVPixelFormat*) {
        auto* self = static_cast<KVParameterSetReader*>(context->opaque);
        if (context->coded_width > 0 && context->coded_height > 0) {
            self->asked_ = KVDeclaredPictureSize{static_cast<uint64_t>(context->coded_width),
                                                 static_cast<uint64_t>(context->coded_height)};
        }
        return AV_PIX_FMT_NONE;
    };
    packet_ = codecs->packetAlloc();
    frame_ = av_frame_alloc();
    if (codecs->open(context_, codec, nullptr) < 0 || packet_ == nullptr || frame_ == nullptr) {
        closeDecoder();
        return false;
    }
    return true;
}

void KVParameterSetReader::closeDecoder() {
    const platform::media::CodecLibrary* codecs = platform::media::codecLibrary();
    if (codecs == nullptr) return;
    codecs->freeContext(&context_);
    codecs->packetFree(&packet_);
    av_frame_free(&frame_);
}

const KVParameterSetReader::LookUp& KVParameterSetReader::lookUp(uint32_t slot, uint32_t id) {
    LookUp& made = lookUps_[slot][id];
    if (made.before.empty()) {
        // A picture parameter set whose pictures are refused, and a set in the id's place that no picture
        // parameter set can be made for.
        appendParameterSet(made.before, id, 8);
        appendPictureParameterSet(made.before, slot, id, kQuantiserPastTheRange);
        appendParameterSet(made.before, id, kUnusableBitDepth);
        appendPictureParameterSet(made.pictureSet, slot, id, 0);
        appendKeyPictureHead(made.keyPicture, slot);
    }
    return made;
}

bool KVParameterSetReader::send(const std::span<const uint8_t>* pieces, size_t count) {
    const platform::media::CodecLibrary& codecs = *platform::media::codecLibrary();
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) length += pieces[i].size();
    if (codecs.newPacket(packet_, static_cast<int>(length)) != 0) return false;
    uint8_t* at = packet_->data;
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(at, pieces[i].data(), pieces[i].size());
        at += pieces[i].size();
    }
    codecs.sendPacket(context_, packet_);
    codecs.packetUnref(packet_);
    while (codecs.receiveFrame(context_, frame_) == 0) av_frame_unref(frame_);
    return true;
}

std::optional<KVDeclaredPictureSize> KVParameterSetReader::decode(const std::vector<uint32_t>& ids,
                                                                  const uint8_t* set, size_t length) {
    if (ids.empty() || ids.size() > kSlots || !openDecoder()) return std::nullopt;
    // The set ends its packet: a reading past its end finds what the stream's decoder finds there. The
    // key pictures then look it up.
    std::array<std::span<const uint8_t>, kSlots + 1> lead;
    std::array<std::span<const uint8_t>, 2 * kSlots> lookUps;
    for (uint32_t slot = 0; slot < ids.size(); ++slot) {
        const LookUp& made = lookUp(slot, ids[slot]);
        lead[slot] = made.before;
        lookUps[slot] = made.pictureSet;
        lookUps[ids.size() + slot] = made.keyPicture;
    }
    lead[ids.size()] = std::span<const uint8_t>(set, length);
    asked_.reset();
    if (!send(lead.data(), ids.size() + 1) || !send(lookUps.data(), 2 * ids.size())) return std::nullopt;
    return asked_;
}

std::optional<KVDeclaredPictureSize::Reading> KVParameterSetReader::read(const uint8_t* unit, size_t length) {
    const size_t header = pastStartCode(unit, length);
    if (header >= length || (unit[header] & 0x1f) != kNalSequenceParameterSet) return std::nullopt;
    KVDeclaredPictureSize::Reading reading;
    if (pastStartCode(unit, length, header) != length) return reading;  // more than one unit
    // From its three-byte start code: bytes before it the decoder passes over.
    const uint8_t* set = unit + header - 3;
    const size_t setLength = length - (header - 3);
    if (setLength > static_cast<size_t>(std::numeric_limits<int>::max()) / 2) return reading;
    // The same bytes as the last set: its reading again.
    if (lastReading_ && std::equal(set, set + setLength, lastSet_.begin(), lastSet_.end())) return lastReading_;

    // The id the decoder keeps the set under: read from the payload, or from the bytes as they stand
    // when that is the reading it keeps.
    const uint8_t* sent = unit + header + 1;
    const size_t sentLength = unitEnd(sent, length - header - 1);
    std::vector<uint32_t> ids;
    for (const Bytes& payload :
         {withoutEmulationPrevention(sent, sentLength), Bytes(sent, sent + sentLength)}) {
        const auto id = setId(payload);
        if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    }
    reading.size = decode(ids, set, setLength);
    ++decodedSets_;
    lastSet_.assign(set, set + setLength);
    lastReading_ = reading;
    return reading;
}
