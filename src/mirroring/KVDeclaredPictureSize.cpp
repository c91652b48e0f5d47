#include "mirroring/KVDeclaredPictureSize.h"

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "platform/media/CodecLibrary.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kNalSequenceParameterSet = 7;
constexpr uint8_t kPictureParameterSetHeader = 0x68;
constexpr uint8_t kKeySliceHeader = 0x65;
// Added to the level of the parser's log lines: past every level that is written.
constexpr int kQuiet = AV_LOG_TRACE + AV_LOG_FATAL;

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

// The payload without its emulation prevention bytes (the 03 of 00 00 03).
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

// The payload with emulation prevention bytes, so that a reader that takes them out again reads `data`.
void appendWithEmulationPrevention(Bytes& out, const uint8_t* data, size_t length) {
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        if (zeros >= 2 && data[i] <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(data[i]);
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
    // Zero bytes at the end stay the payload's: the reader ends it only at the 00 00 01 that follows.
}

// The set's id, ue(v) after profile, constraint flags and level, read as libavcodec reads it: from a
// window of nine bits, so ids 0 to 30; none for a longer code.
std::optional<uint32_t> setId(const Bytes& payload) {
    const auto bitAt = [&](size_t i) -> uint32_t {
        return i / 8 < payload.size() ? (payload[i / 8] >> (7 - i % 8)) & 1u : 0u;
    };
    size_t at = 24;
    int zeros = 0;
    while (bitAt(at) == 0) {
        if (++zeros > 4) return std::nullopt;
        ++at;
    }
    ++at;
    uint32_t code = 1;
    for (int i = 0; i < zeros; ++i) code = code << 1 | bitAt(at++);
    return code - 1;
}

// Writes a unit's payload bit by bit, with its stop bit.
class PayloadWriter {
public:
    void bit(bool value) { bits_.push_back(value); }
    void unsignedCode(uint32_t value) {
        const uint64_t coded = uint64_t{value} + 1;
        int length = 0;
        while ((coded >> length) > 1) ++length;
        for (int i = 0; i < length; ++i) bit(false);
        for (int i = length; i >= 0; --i) bit(((coded >> i) & 1u) != 0);
    }
    // The unit after a start code: its header, then the payload.
    void appendUnit(Bytes& out, uint8_t header) {
        bit(true);
        while (bits_.size() % 8 != 0) bit(false);
        Bytes payload;
        for (size_t i = 0; i < bits_.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | (bits_[i + b] ? 1 : 0));
            payload.push_back(byte);
        }
        out.insert(out.end(), {0, 0, 1, header});
        appendWithEmulationPrevention(out, payload.data(), payload.size());
    }

private:
    std::vector<bool> bits_;
};

// A picture parameter set (id 0) that refers to set `id`, and the head of a key picture that refers to it:
// what makes the parser take the set's size, as a slice makes the decoder take it.
void appendReferences(Bytes& out, uint32_t id) {
    PayloadWriter pps;
    pps.unsignedCode(0);   // pic_parameter_set_id
    pps.unsignedCode(id);  // seq_parameter_set_id
    pps.bit(false);        // CAVLC
    pps.bit(false);        // no bottom-field picture order
    pps.unsignedCode(0);   // one slice group
    pps.unsignedCode(0);   // num_ref_idx_l0_default_active_minus1
    pps.unsignedCode(0);   // num_ref_idx_l1_default_active_minus1
    pps.bit(false);        // no weighted prediction
    pps.bit(false);
    pps.bit(false);
    pps.unsignedCode(0);   // pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset: se(0)
    pps.unsignedCode(0);
    pps.unsignedCode(0);
    pps.bit(false);        // no deblocking control, constrained intra or redundant picture count
    pps.bit(false);
    pps.bit(false);
    pps.appendUnit(out, kPictureParameterSetHeader);
    PayloadWriter slice;
    slice.unsignedCode(0);  // first_mb_in_slice
    slice.unsignedCode(7);  // I
    slice.unsignedCode(0);  // pic_parameter_set_id
    slice.appendUnit(out, kKeySliceHeader);
}

// The coded size libavcodec's parser takes from the set (header byte `header`, payload as the parser is
// to read it, emulation prevention bytes included) once a slice refers to it.
std::optional<KVDeclaredPictureSize> sizeTheParserTakes(const platform::media::CodecLibrary& codecs, uint8_t header,
                                                        const uint8_t* payload, size_t length, uint32_t id) {
    Bytes buffer{0, 0, 1, header};
    buffer.insert(buffer.end(), payload, payload + length);
    appendReferences(buffer, id);
    const size_t size = buffer.size();
    buffer.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);

    AVCodecParserContext* parser = codecs.parserInit(AV_CODEC_ID_H264);
    AVCodecContext* context = codecs.allocContext(nullptr);
    std::optional<KVDeclaredPictureSize> taken;
    if (parser != nullptr && context != nullptr) {
        // What the parser finds wrong with a set is the listener's to say, once; and a set read as its bytes
        // stand is wrong more often than not.
        context->log_level_offset = kQuiet;
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;  // the buffer is one access unit: no splitting
        uint8_t* out = nullptr;
        int outSize = 0;
        codecs.parserParse(parser, context, &out, &outSize, buffer.data(), static_cast<int>(size), AV_NOPTS_VALUE,
                           AV_NOPTS_VALUE, 0);
        if (parser->coded_width > 0 && parser->coded_height > 0) {
            taken = KVDeclaredPictureSize{static_cast<uint64_t>(parser->coded_width),
                                          static_cast<uint64_t>(parser->coded_height)};
        }
    }
    if (parser != nullptr) codecs.parserClose(parser);
    codecs.freeContext(&context);
    return taken;
}

}  // namespace

std::optional<KVDeclaredPictureSize::Reading> KVDeclaredPictureSize::read(const uint8_t* unit, size_t length) {
    const size_t header = pastStartCode(unit, length);
    if (header >= length || (unit[header] & 0x1f) != kNalSequenceParameterSet) return std::nullopt;
    Reading reading;
    if (pastStartCode(unit, length, header) != length) return reading;  // more than one unit
    const platform::media::CodecLibrary* codecs = platform::media::codecLibrary();
    if (codecs == nullptr) return reading;

    // The set as the decoder takes it: up to where libavcodec ends the unit.
    const uint8_t* sent = unit + header + 1;
    const size_t sentLength = unitEnd(sent, length - header - 1);
    const Bytes payload = withoutEmulationPrevention(sent, sentLength);
    if (const auto id = setId(payload)) {
        reading.size = sizeTheParserTakes(*codecs, unit[header], sent, sentLength, *id);
    }
    if (payload.size() == sentLength) {
        reading.sizeAsSent = reading.size;  // no emulation prevention: both readings are one
    } else if (const auto id = setId(Bytes(sent, sent + sentLength))) {
        Bytes asSent;
        appendWithEmulationPrevention(asSent, sent, sentLength);
        reading.sizeAsSent = sizeTheParserTakes(*codecs, unit[header], asSent.data(), asSent.size(), *id);
    }
    return reading;
}

std::optional<KVDeclaredPictureSize> KVDeclaredPictureSize::of(const uint8_t* unit, size_t length) {
    const auto reading = read(unit, length);
    return reading ? reading->size : std::nullopt;
}
