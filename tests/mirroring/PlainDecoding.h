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

// What a plain libavcodec loop on one thread makes of `units`, the reference the app's decoder is held
// to: each picture goes to `onPicture` (the pictures held back at the end too); the answer is the size the
// decoder set itself up for, in whole macroblocks.
struct CodedSize {
    int width = 0;
    int height = 0;
};
inline CodedSize decodePlainly(const std::vector<std::vector<uint8_t>>& units,
                               const std::function<void(const AVFrame&)>& onPicture) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            onPicture(*frame);
            av_frame_unref(frame);
        }
    };
    if (avcodec_open2(context, codec, nullptr) == 0) {
        for (const auto& unit : units) {
            if (av_new_packet(packet, static_cast<int>(unit.size())) != 0) break;
            std::copy(unit.begin(), unit.end(), packet->data);
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            receive();
        }
        avcodec_send_packet(context, nullptr);
        receive();
    }
    const CodedSize size{context->coded_width, context->coded_height};
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return size;
}

// The size of the pictures a plain libavcodec decoder sets itself up for on `units`, in whole macroblocks,
// as it asks for their format: before it takes any memory for them (it is then told no format, so none is
// taken). None when it never gets that far.
inline std::optional<CodedSize> sizeTheDecoderTakes(const std::vector<std::vector<uint8_t>>& units) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    std::optional<CodedSize> asked;
    context->log_level_offset = AV_LOG_TRACE + AV_LOG_FATAL;  // what it makes of broken units is noise here
    context->opaque = &asked;
    context->get_format = [](AVCodecContext* c, const AVPixelFormat*) {
        auto& size = *static_cast<std::optional<CodedSize>*>(c->opaque);
        if (!size) size = CodedSize{c->coded_width, c->coded_height};
        return AV_PIX_FMT_NONE;
    };
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(context, codec, nullptr) == 0) {
        for (const auto& unit : units) {
            if (asked || av_new_packet(packet, static_cast<int>(unit.size())) != 0) break;
            std::copy(unit.begin(), unit.end(), packet->data);
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0) av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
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
