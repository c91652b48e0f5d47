#include "support/StreamEncoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kvtest {

namespace {

struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

void fail(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Writes picture `index` into the frame's planes. The picture is a few runs of one colour per row (the
// quadrants and the square), so each run is filled at once instead of pixel by pixel: a 1080p picture
// then costs well under a millisecond. Chroma takes the colour of the even pixel it sits on, as a
// pixel-by-pixel fill does.
void fillPicture(const StreamGenerator& generator, int index, AVFrame* frame) {
    const auto& o = generator.options();
    const int boxLeft = generator.boxX(index), boxTop = generator.boxY();
    for (int y = 0; y < o.height; ++y) {
        const bool chromaRow = y % 2 == 0;
        uint8_t* luma = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        uint8_t* u = frame->data[1] + static_cast<ptrdiff_t>(y / 2) * frame->linesize[1];
        uint8_t* v = frame->data[2] + static_cast<ptrdiff_t>(y / 2) * frame->linesize[2];
        const bool boxRow = y >= boxTop && y < boxTop + o.boxSize;
        for (int x = 0; x < o.width;) {
            // The run ends at the next place where the colour may change.
            int end = o.width;
            for (int edge : {o.width / 2, boxLeft, boxLeft + o.boxSize})
                if (edge > x && edge < end && (edge == o.width / 2 || boxRow)) end = edge;
            uint8_t yy, uu, vv;
            StreamGenerator::rgbToYuv(generator.colourAt(index, x, y), yy, uu, vv);
            std::memset(luma + x, yy, static_cast<size_t>(end - x));
            if (chromaRow) {
                const int first = (x + 1) / 2,
                          last = (end + 1) / 2;  // chroma columns whose even pixel is in the run
                std::memset(u + first, uu, static_cast<size_t>(last - first));
                std::memset(v + first, vv, static_cast<size_t>(last - first));
            }
            x = end;
        }
    }
}

}  // namespace

struct StreamEncoder::Codec {
    std::unique_ptr<AVCodecContext, ContextDeleter> context;
    std::unique_ptr<AVFrame, FrameDeleter> frame;  // 4:2:0 in 8 bits, where the pictures are drawn
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    // For another pixel format: the picture converted, and the converter.
    std::unique_ptr<AVFrame, FrameDeleter> converted;
    std::unique_ptr<SwsContext, ScalerDeleter> scaler;
};

StreamEncoder::StreamEncoder(StreamGenerator::Options options) : generator_(options) {}

StreamEncoder::~StreamEncoder() = default;

bool StreamEncoder::open(std::string* error) {
    const auto& o = generator_.options();
    if (o.width <= 0 || o.height <= 0 || o.width % 2 || o.height % 2 || o.fps <= 0) {
        fail(error, "the stream needs an even, positive size and a positive rate");
        return false;
    }
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are noise in the output
    const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (h264 == nullptr) {
        fail(error, "libavcodec has no H.264 encoder");
        return false;
    }
    auto codec = std::make_unique<Codec>();
    codec->context.reset(avcodec_alloc_context3(h264));
    codec->frame.reset(av_frame_alloc());
    codec->packet.reset(av_packet_alloc());
    if (!codec->context || !codec->frame || !codec->packet) {
        fail(error, "out of memory");
        return false;
    }
    AVCodecContext* context = codec->context.get();
    context->width = o.width;
    context->height = o.height;
    context->time_base = AVRational{1, o.fps};
    context->framerate = AVRational{o.fps, 1};
    const auto format = static_cast<AVPixelFormat>(o.pixelFormat);
    context->pix_fmt = format;
    // libswscale makes gray pictures in full range (as the "J" formats, which say so by their name):
    // the stream says so too, so that they are decoded as they were drawn.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor != nullptr && descriptor->nb_components == 1) context->color_range = AVCOL_RANGE_JPEG;
    context->gop_size = o.keyInterval;
    context->max_b_frames = o.bFrames;
    context->thread_count = 1;  // one slice per picture, as a display sends it
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(context->priv_data, "qp", o.qp, 0);
    if (!o.profile.empty()) av_opt_set(context->priv_data, "profile", o.profile.c_str(), 0);
    if (avcodec_open2(context, h264, nullptr) < 0) {
        fail(error, "the H.264 encoder refused the settings");
        return false;
    }
    // A picture of the stream's size in `pixelFormat`, with its buffers.
    const auto withBuffers = [&](AVFrame* picture, AVPixelFormat pixelFormat) {
        picture->format = pixelFormat;
        picture->width = o.width;
        picture->height = o.height;
        if (av_frame_get_buffer(picture, 0) >= 0) return true;
        fail(error, "out of memory");
        return false;
    };
    // Pictures are drawn in 4:2:0 and converted to the stream's format when it is another.
    if (!withBuffers(codec->frame.get(), AV_PIX_FMT_YUV420P)) return false;
    if (format != AV_PIX_FMT_YUV420P) {
        codec->converted.reset(av_frame_alloc());
        codec->scaler.reset(sws_getContext(o.width, o.height, AV_PIX_FMT_YUV420P, o.width, o.height, format,
                                           SWS_POINT, nullptr, nullptr, nullptr));
        AVFrame* converted = codec->converted.get();
        if (converted == nullptr || !codec->scaler) {
            fail(error, "cannot convert to the pixel format");
            return false;
        }
        if (!withBuffers(converted, format)) return false;
    }
    codec_ = std::move(codec);
    return true;
}

bool StreamEncoder::encode(int index, std::vector<Bytes>& packets, std::string* error) {
    if (!codec_) {
        fail(error, "the encoder is not open");
        return false;
    }
    AVFrame* frame = codec_->frame.get();
    if (av_frame_make_writable(frame) < 0) {
        fail(error, "frame not writable");
        return false;
    }
    fillPicture(generator_, index, frame);
    if (AVFrame* converted = codec_->converted.get()) {
        if (av_frame_make_writable(converted) < 0) {
            fail(error, "frame not writable");
            return false;
        }
        sws_scale(codec_->scaler.get(), frame->data, frame->linesize, 0, frame->height, converted->data,
                  converted->linesize);
        frame = converted;
    }
    frame->pts = index;
    if (avcodec_send_frame(codec_->context.get(), frame) < 0) {
        fail(error, "encoding failed");
        return false;
    }
    return drain(packets, error);
}

bool StreamEncoder::flush(std::vector<Bytes>& packets, std::string* error) {
    if (!codec_) {
        fail(error, "the encoder is not open");
        return false;
    }
    if (avcodec_send_frame(codec_->context.get(), nullptr) < 0) {
        fail(error, "encoding failed at the end");
        return false;
    }
    return drain(packets, error);
}

bool StreamEncoder::drain(std::vector<Bytes>& packets, std::string* error) {
    AVPacket* packet = codec_->packet.get();
    for (;;) {
        const int r = avcodec_receive_packet(codec_->context.get(), packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) {
            fail(error, "encoding failed");
            return false;
        }
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
}

}  // namespace kvtest
