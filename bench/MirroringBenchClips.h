#pragma once

// Clips for the mirroring benchmarks that look like a display's screen stream to the decoder: libx264 at
// its default preset and rate control on a noisy, moving picture, no B pictures (a display's live
// encoder sends none) and a key picture every two seconds. Each picture carries its own number, drawn as
// a row of black and white squares in its top-left corner, so that a measurement can tell which picture
// it holds after drops. Encoding a clip takes a while: each is made once per process and kept in
// $TMPDIR (or /tmp) as a raw .h264 file, which the ffmpeg command line can decode as the reference.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace mirroringbench {

using Bytes = std::vector<uint8_t>;

struct ClipShape {
    int width = 0;
    int height = 0;
    int fps = 30;
    int frames = 0;
};

struct Clip {
    ClipShape shape;
    std::vector<Bytes> pictures;  // one encoded picture each, in decode order (no B pictures)
    std::string path;             // the whole stream as a file
};

// The picture number's squares: 16 bits, least significant first, then a white and a black square that
// tell a readable number from a damaged picture.
constexpr int kNumberBits = 16;
inline int numberSquareSize(int height) { return std::max(16, height / 45); }

inline uint32_t hashPoint(uint32_t x, uint32_t y) {
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

inline void drawPicture(const ClipShape& shape, int index, AVFrame* frame) {
    const int step = std::max(2, shape.height / 180);  // a few pixels a picture, as a scrolling page moves
    const int shiftX = index * step, shiftY = index * step / 2;
    for (int y = 0; y < shape.height; ++y) {
        uint8_t* luma = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        const uint32_t sy = static_cast<uint32_t>(y + shiftY);
        for (int x = 0; x < shape.width; ++x) {
            const uint32_t sx = static_cast<uint32_t>(x + shiftX);
            // Coarse texture that moves, fine grain that moves with it, and a little fresh noise.
            const int texture = static_cast<int>(hashPoint(sx / 6, sy / 6) & 127u);
            const int grain = static_cast<int>(hashPoint(sx, sy) & 15u);
            const int fresh = static_cast<int>(hashPoint(static_cast<uint32_t>(x), static_cast<uint32_t>(y) + 7919u * static_cast<uint32_t>(index)) & 7u);
            luma[x] = static_cast<uint8_t>(44 + texture + grain + fresh);
        }
    }
    for (int y = 0; y < shape.height / 2; ++y) {
        uint8_t* u = frame->data[1] + static_cast<ptrdiff_t>(y) * frame->linesize[1];
        uint8_t* v = frame->data[2] + static_cast<ptrdiff_t>(y) * frame->linesize[2];
        for (int x = 0; x < shape.width / 2; ++x) {
            u[x] = static_cast<uint8_t>(96 + ((x + shiftX / 2) / 8 & 63));
            v[x] = static_cast<uint8_t>(96 + ((y + shiftY / 2) / 8 & 63));
        }
    }
    const int square = numberSquareSize(shape.height);
    const auto fill = [&](int slot, bool white) {
        for (int y = square; y < 2 * square; ++y) {
            uint8_t* luma = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
            std::fill_n(luma + (slot + 1) * square, square, white ? 235 : 16);
            if (y % 2 == 0) {
                std::fill_n(frame->data[1] + static_cast<ptrdiff_t>(y / 2) * frame->linesize[1] + (slot + 1) * square / 2, square / 2, 128);
                std::fill_n(frame->data[2] + static_cast<ptrdiff_t>(y / 2) * frame->linesize[2] + (slot + 1) * square / 2, square / 2, 128);
            }
        }
    };
    for (int bit = 0; bit < kNumberBits; ++bit) fill(bit, (index >> bit) & 1);
    fill(kNumberBits, true);
    fill(kNumberBits + 1, false);
}

// The number a decoded picture carries; nullopt when its squares cannot be read. `stride`: bytes from
// one row of `luma` to the next, when not `width`.
inline std::optional<int> readPictureNumber(const uint8_t* luma, int width, int height, int stride = 0) {
    if (stride <= 0) stride = width;
    const int square = numberSquareSize(height);
    if (width < (kNumberBits + 3) * square || height < 2 * square) return std::nullopt;
    const auto white = [&](int slot) {
        int sum = 0, count = 0;
        for (int y = square + square / 4; y < 2 * square - square / 4; ++y)
            for (int x = (slot + 1) * square + square / 4; x < (slot + 2) * square - square / 4; ++x, ++count)
                sum += luma[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x)];
        return sum > 128 * count;
    };
    if (!white(kNumberBits) || white(kNumberBits + 1)) return std::nullopt;
    int number = 0;
    for (int bit = 0; bit < kNumberBits; ++bit) number |= white(bit) ? 1 << bit : 0;
    return number;
}

inline std::string clipPath(const ClipShape& shape) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/kavelin-bench-" + std::to_string(shape.width) + "x" +
           std::to_string(shape.height) + "-" + std::to_string(shape.fps) + "fps-" + std::to_string(shape.frames) + ".h264";
}

// Reads a clip written before: the stream file and a file of picture sizes beside it.
inline bool loadClip(Clip& clip) {
    std::ifstream sizes(clip.path + ".sizes"), stream(clip.path, std::ios::binary);
    if (!sizes || !stream) return false;
    size_t size = 0;
    while (sizes >> size) {
        Bytes picture(size);
        if (!stream.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(size))) return false;
        clip.pictures.push_back(std::move(picture));
    }
    return static_cast<int>(clip.pictures.size()) == clip.shape.frames;
}

inline bool encodeClip(Clip& clip) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return false;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = clip.shape.width;
    context->height = clip.shape.height;
    context->time_base = {1, clip.shape.fps};
    context->framerate = {clip.shape.fps, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->gop_size = 2 * clip.shape.fps;
    context->max_b_frames = 0;
    context->thread_count = 0;  // x264's frame threads: fast to make, one slice per picture all the same
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = avcodec_open2(context, codec, nullptr) == 0;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = clip.shape.width;
    frame->height = clip.shape.height;
    ok = ok && av_frame_get_buffer(frame, 0) == 0;
    const auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            clip.pictures.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    for (int i = 0; ok && i < clip.shape.frames; ++i) {
        ok = av_frame_make_writable(frame) == 0;
        drawPicture(clip.shape, i, frame);
        frame->pts = i;
        ok = ok && avcodec_send_frame(context, frame) == 0;
        drain();
    }
    if (ok) avcodec_send_frame(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (!ok || static_cast<int>(clip.pictures.size()) != clip.shape.frames) return false;
    std::ofstream stream(clip.path, std::ios::binary), sizes(clip.path + ".sizes");
    for (const auto& picture : clip.pictures) {
        stream.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
        sizes << picture.size() << "\n";
    }
    return true;
}

inline const Clip& clip(const ClipShape& shape) {
    static std::map<std::tuple<int, int, int, int>, std::unique_ptr<Clip>> clips;
    auto& entry = clips[{shape.width, shape.height, shape.fps, shape.frames}];
    if (!entry) {
        entry = std::make_unique<Clip>();
        entry->shape = shape;
        entry->path = clipPath(shape);
        if (!loadClip(*entry)) {
            entry->pictures.clear();
            if (!encodeClip(*entry)) entry->pictures.clear();
        }
    }
    return *entry;
}

// The cores this process may run on (taskset narrows them).
inline int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

// A busy thread per usable core for as long as it lives: the concurrent load of a phone doing other work.
class BusyLoad {
public:
    explicit BusyLoad(bool on) {
        if (!on) return;
        for (int i = 0; i < usableCores(); ++i) {
            threads_.emplace_back([this] {
                uint64_t x = 1;
                while (!stop_.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 10000; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
                    sink_.store(x, std::memory_order_relaxed);
                }
            });
        }
    }
    ~BusyLoad() {
        stop_.store(true);
        for (auto& t : threads_) t.join();
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

}  // namespace mirroringbench
