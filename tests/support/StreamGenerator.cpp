#include "support/StreamGenerator.h"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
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

uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

void fail(std::string* error, const std::string& text) {
    if (error) *error = text;
}
}  // namespace

Rgb StreamGenerator::quadrantColour(int quadrant) {
    static const Rgb colours[4] = {{200, 40, 40}, {40, 160, 60}, {50, 70, 200}, {220, 200, 60}};
    return colours[std::clamp(quadrant, 0, 3)];
}

Rgb StreamGenerator::boxColour() { return {240, 240, 240}; }

int StreamGenerator::boxX(int frame) const {
    const int span = std::max(2, options_.width - options_.boxSize);
    return ((8 + frame * options_.step) % span) & ~1;
}

int StreamGenerator::boxY() const { return (options_.height / 4 - options_.boxSize / 2) & ~1; }

Rgb StreamGenerator::colourAt(int frame, int x, int y) const {
    const int bx = boxX(frame), by = boxY();
    if (x >= bx && x < bx + options_.boxSize && y >= by && y < by + options_.boxSize) return boxColour();
    const int q = (x >= options_.width / 2 ? 1 : 0) + (y >= options_.height / 2 ? 2 : 0);
    return quadrantColour(q);
}

void StreamGenerator::rgbToYuv(Rgb c, uint8_t& y, uint8_t& u, uint8_t& v) {
    const double yy = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    y = clampByte(yy);
    u = clampByte((c.b - yy) / 1.772 + 127.5);
    v = clampByte((c.r - yy) / 1.402 + 127.5);
}

Rgb StreamGenerator::yuvToRgb(uint8_t y, uint8_t u, uint8_t v) {
    const double yy = y, uu = u - 127.5, vv = v - 127.5;
    return {clampByte(yy + 1.402 * vv), clampByte(yy - 0.344 * uu - 0.714 * vv), clampByte(yy + 1.772 * uu)};
}

std::optional<StreamGenerator::Clip> StreamGenerator::generate(std::string* error) const {
    const Options& o = options_;
    if (o.width <= 0 || o.height <= 0 || o.width % 2 || o.height % 2 || o.frames <= 0) {
        fail(error, "the clip needs an even, positive size and at least one picture");
        return std::nullopt;
    }
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are noise in test output
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        fail(error, "libavcodec has no H.264 encoder");
        return std::nullopt;
    }
    std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!context || !frame || !packet) {
        fail(error, "out of memory");
        return std::nullopt;
    }
    context->width = o.width;
    context->height = o.height;
    context->time_base = AVRational{1, o.fps};
    context->framerate = AVRational{o.fps, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->gop_size = o.keyInterval;
    context->max_b_frames = 0;
    context->thread_count = 1;  // one slice per picture, as a display sends it
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(context->priv_data, "qp", o.qp, 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        fail(error, "the H.264 encoder refused the settings");
        return std::nullopt;
    }

    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = o.width;
    frame->height = o.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        fail(error, "out of memory");
        return std::nullopt;
    }

    Clip clip;
    clip.width = o.width;
    clip.height = o.height;
    const auto drain = [&]() -> bool {
        for (;;) {
            const int r = avcodec_receive_packet(context.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            clip.bytes.insert(clip.bytes.end(), packet->data, packet->data + packet->size);
            clip.frameEnds.push_back(clip.bytes.size());
            av_packet_unref(packet.get());
        }
    };

    for (int i = 0; i < o.frames; ++i) {
        if (av_frame_make_writable(frame.get()) < 0) {
            fail(error, "frame not writable");
            return std::nullopt;
        }
        for (int y = 0; y < o.height; ++y) {
            for (int x = 0; x < o.width; ++x) {
                uint8_t yy, u, v;
                rgbToYuv(colourAt(i, x, y), yy, u, v);
                frame->data[0][y * frame->linesize[0] + x] = yy;
                if (x % 2 == 0 && y % 2 == 0) {
                    frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = u;
                    frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = v;
                }
            }
        }
        frame->pts = i;
        if (avcodec_send_frame(context.get(), frame.get()) < 0 || !drain()) {
            fail(error, "encoding failed");
            return std::nullopt;
        }
    }
    if (avcodec_send_frame(context.get(), nullptr) < 0 || !drain()) {
        fail(error, "encoding failed at the end");
        return std::nullopt;
    }
    if (static_cast<int>(clip.frameEnds.size()) != o.frames) {
        fail(error, "the encoder gave " + std::to_string(clip.frameEnds.size()) + " pictures for " +
                        std::to_string(o.frames));
        return std::nullopt;
    }
    return clip;
}

std::vector<std::vector<uint8_t>> splitAnnexB(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;  // positions of the first zero of each start code
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i > 0 && s[i - 1] == 0 && (starts.empty() || starts.back() + 3 <= i - 1) ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           s.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

}  // namespace kvtest
