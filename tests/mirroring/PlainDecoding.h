#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "support/StreamHeaders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace mirroringtest {

// A plain libavcodec H.264 decoder on one thread, the reference the app's decoder is held to.
class PlainDecoder {
public:
    PlainDecoder() { context_->thread_count = 1; }
    ~PlainDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    PlainDecoder(const PlainDecoder&) = delete;
    PlainDecoder& operator=(const PlainDecoder&) = delete;

    // The context, to set up before it opens.
    AVCodecContext& context() { return *context_; }
    bool open() { return avcodec_open2(context_, codec_, nullptr) == 0; }
    // Decodes one unit (none: the end of the stream) and hands on each picture that comes out.
    bool decode(const std::vector<uint8_t>* unit, const std::function<void(const AVFrame&)>& onPicture) {
        if (unit != nullptr) {
            if (av_new_packet(packet_, static_cast<int>(unit->size())) != 0) return false;
            std::copy(unit->begin(), unit->end(), packet_->data);
        }
        avcodec_send_packet(context_, unit != nullptr ? packet_ : nullptr);
        av_packet_unref(packet_);
        while (avcodec_receive_frame(context_, frame_) == 0) {
            if (onPicture) onPicture(*frame_);
            av_frame_unref(frame_);
        }
        return true;
    }

private:
    const AVCodec* codec_ = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context_ = avcodec_alloc_context3(codec_);
    AVPacket* packet_ = av_packet_alloc();
    AVFrame* frame_ = av_frame_alloc();
};

// What a plain decoder makes of `units`: each picture goes to `onPicture` (the pictures held back at the
// end too); the answer is the size the decoder set itself up for, in whole macroblocks.
struct CodedSize {
    int width = 0;
    int height = 0;
};
inline CodedSize decodePlainly(const std::vector<std::vector<uint8_t>>& units,
                               const std::function<void(const AVFrame&)>& onPicture) {
    PlainDecoder decoder;
    if (decoder.open()) {
        for (const auto& unit : units)
            if (!decoder.decode(&unit, onPicture)) break;
        decoder.decode(nullptr, onPicture);
    }
    return {decoder.context().coded_width, decoder.context().coded_height};
}

// The size of the pictures a plain decoder sets itself up for on `units`, in whole macroblocks, as it asks
// for their format: before it takes any memory for them (it is then told no format, so none is taken).
// None when it never gets that far.
inline std::optional<CodedSize> sizeTheDecoderTakes(const std::vector<std::vector<uint8_t>>& units) {
    PlainDecoder decoder;
    std::optional<CodedSize> asked;
    AVCodecContext& context = decoder.context();
    context.log_level_offset = AV_LOG_TRACE + AV_LOG_FATAL;  // what it makes of broken units is noise here
    context.opaque = &asked;
    context.get_format = [](AVCodecContext* c, const AVPixelFormat*) {
        auto& size = *static_cast<std::optional<CodedSize>*>(c->opaque);
        if (!size) size = CodedSize{c->coded_width, c->coded_height};
        return AV_PIX_FMT_NONE;
    };
    if (decoder.open()) {
        for (const auto& unit : units)
            if (asked || !decoder.decode(&unit, nullptr)) break;
    }
    return asked;
}

// The same for a sequence parameter set `set`, followed by picture parameter sets that refer to each set
// id in turn (one of them refers to this set, and it stays) and by a key picture that refers to it,
// whatever slice header the set lays out.
inline std::optional<CodedSize> sizeTheDecoderTakesFromSet(const std::vector<uint8_t>& set) {
    // All in one packet after the set: the decoder reads them one after the other as it reads separate
    // packets, at a fraction of the cost.
    static const std::vector<uint8_t> after = [] {
        std::vector<uint8_t> units;
        for (uint64_t id = 0; id < 32; ++id) {
            const auto pps = kvtest::pictureParameterSet(id);
            units.insert(units.end(), pps.begin(), pps.end());
        }
        for (const auto& head : kvtest::keySliceHeadsForAnySet()) units.insert(units.end(), head.begin(), head.end());
        return units;
    }();
    return sizeTheDecoderTakes({set, after});
}

}  // namespace mirroringtest
