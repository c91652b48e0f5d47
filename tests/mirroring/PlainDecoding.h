#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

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

}  // namespace mirroringtest
