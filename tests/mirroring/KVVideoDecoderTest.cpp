#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "FakeRendering.h"
#include "FrameChecks.h"
#include "PlainDecoding.h"
#include "mirroring/KVVideoDecoder.h"
#include "platform/foundation/RunLoop.h"
#include "support/LogCapture.h"
#include "support/StreamGenerator.h"

using kvtest::StreamGenerator;
using Size = platform::graphics::Size;
using namespace std::chrono_literals;

namespace {

struct Clip {
    StreamGenerator generator;
    StreamGenerator::Clip clip;
    std::vector<std::vector<uint8_t>> units;
};

Clip makeClip(StreamGenerator::Options options) {
    Clip c{StreamGenerator(options), {}, {}};
    std::string error;
    auto clip = c.generator.generate(&error);
    EXPECT_TRUE(clip) << error;
    if (clip) c.clip = std::move(*clip);
    c.units = kvtest::splitAnnexB(c.clip.bytes);
    return c;
}

// A decoder wired to a recording renderer, recording its picture-size reports.
struct DecoderFixture {
    std::shared_ptr<KVVideoDecoder> decoder;
    std::shared_ptr<FakeRendering> renderer = std::make_shared<FakeRendering>();
    std::mutex mutex;
    std::vector<Size> sizeReports;

    explicit DecoderFixture(KVMirroringConfig config = {}) : decoder(KVVideoDecoder::create(config)) {
        decoder->setRenderer(renderer);
        decoder->setPictureSizeHandler([this](Size size) {
            std::lock_guard lock(mutex);
            sizeReports.push_back(size);
            decoder->setVideoSize(size);
        });
    }
    void feed(const std::vector<std::vector<uint8_t>>& units) {
        for (const auto& unit : units) decoder->enqueueData(unit);
    }
    // As the listener feeds it, waiting for room: with a small queue, as behind a stream too fast.
    void feedWaitingForRoom(const std::vector<std::vector<uint8_t>>& units) {
        for (const auto& unit : units) {
            while (!decoder->waitForRoom(unit.size(), std::chrono::seconds(1))) {
            }
            decoder->enqueueData(unit);
        }
    }
    std::vector<Size> reports() {
        std::lock_guard lock(mutex);
        return sizeReports;
    }
};

// The luma planes of a clip's pictures as a plain libavcodec loop on one thread decodes them.
std::vector<std::vector<uint8_t>> plainlyDecodedLuma(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<std::vector<uint8_t>> pictures;
    mirroringtest::decodePlainly(units, [&](const AVFrame& frame) {
        const auto packed = KVVideoFrame::fromAVFrame(frame, frame.width, frame.height);
        pictures.emplace_back(packed.luma().begin(), packed.luma().end());
    });
    return pictures;
}

// The frames handed on are the first pictures of `reference`, each once and in order.
template <typename Frames>
void expectPicturesAsOneThreadDecodesThem(const Frames& frames, const std::vector<std::vector<uint8_t>>& reference) {
    ASSERT_LE(frames.size(), reference.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto luma = frames[i]->luma();
        EXPECT_TRUE(std::equal(luma.begin(), luma.end(), reference[i].begin(), reference[i].end()))
            << "picture " << i << " differs";
    }
}

uint8_t lumaOf(kvtest::Rgb colour) {
    uint8_t y, u, v;
    StreamGenerator::rgbToYuv(colour, y, u, v);
    return y;
}

// A screenshot of the decoder's last picture, as its completion gives it.
std::optional<platform::graphics::Image> screenshotOf(KVVideoDecoder& decoder) {
    std::promise<std::optional<platform::graphics::Image>> result;
    decoder.screenshotCurrentFrameWithCompletionBlock(
        [&](std::optional<platform::graphics::Image> image, std::optional<KVError>) { result.set_value(std::move(image)); });
    auto future = result.get_future();
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
}

// The NAL unit type of a unit that begins with its start code.
int unitType(const std::vector<uint8_t>& unit) { return unit[unit[2] == 1 ? 3 : 4] & 0x1f; }

}  // namespace

TEST(KVVideoDecoder, DecodesEveryPictureAndReportsTheNewSizeOnce) {
    const Clip c = makeClip({.width = 1280, .height = 720, .frames = 4});
    DecoderFixture f;
    f.decoder->setVideoSize({0, 0});
    ASSERT_TRUE(f.decoder->start());
    EXPECT_TRUE(f.decoder->isWorking());
    f.feed(c.units);
    ASSERT_TRUE(f.renderer->waitForFrames(4));

    ASSERT_EQ(f.reports().size(), 1u);
    EXPECT_EQ(f.reports()[0], (Size{1280, 720}));
    EXPECT_EQ(f.decoder->videoSize(), (Size{1280, 720}));
    EXPECT_EQ(f.decoder->decodedPictureCount(), 4u);
    for (const auto& frame : f.renderer->frames) {
        EXPECT_EQ(frame->width(), 1280);
        EXPECT_EQ(frame->height(), 720);
        EXPECT_EQ(frame->luma().size(), 921600u);
        EXPECT_EQ(frame->chromaB().size(), 230400u);
        EXPECT_EQ(frame->chromaR().size(), 230400u);
    }
    // The picture is the clip's: the centre of the bottom-right quadrant has its colour.
    const auto& last = *f.renderer->frames.back();
    EXPECT_NEAR(last.luma()[540 * 1280 + 960], lumaOf(StreamGenerator::quadrantColour(3)), 2);
    f.decoder->stop();
    EXPECT_FALSE(f.decoder->isWorking());
    EXPECT_EQ(f.decoder->threadState(), KVVideoDecoder::kEnded);
    // The frames outlive the decoder's context and pictures.
    EXPECT_NEAR(last.luma()[540 * 1280 + 960], lumaOf(StreamGenerator::quadrantColour(3)), 2);
}

TEST(KVVideoFrame, PacksAPictureWithOrWithoutRowPaddingToTheSamePlanes) {
    struct Case {
        std::string name;
        int width, height, align;
    };
    // Align 1 gives rows without padding (shared, not copied); 64 pads the rows of odd widths.
    const std::vector<Case> cases = {
        {"rows without padding", 64, 48, 1},
        {"padded rows", 50, 30, 64},
        {"odd size, padded", 51, 31, 64},
        {"odd size, no padding", 51, 31, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame* picture = av_frame_alloc();
        ASSERT_NE(picture, nullptr);
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = c.width;
        picture->height = c.height;
        ASSERT_EQ(av_frame_get_buffer(picture, c.align), 0);
        const auto value = [](int plane, int x, int y) { return static_cast<uint8_t>(plane * 70 + x * 3 + y * 5); };
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? c.height : (c.height + 1) / 2;
            const int columns = plane == 0 ? c.width : (c.width + 1) / 2;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < columns; ++x) picture->data[plane][y * picture->linesize[plane] + x] = value(plane, x, y);
            }
        }
        const KVVideoFrame frame = KVVideoFrame::fromAVFrame(*picture, c.width, c.height);
        av_frame_free(&picture);  // the frame keeps what it needs

        const int cw = c.width / 2, ch = c.height / 2;
        ASSERT_EQ(frame.width(), c.width);
        ASSERT_EQ(frame.height(), c.height);
        ASSERT_EQ(frame.luma().size(), static_cast<size_t>(c.width * c.height));
        ASSERT_EQ(frame.chromaB().size(), static_cast<size_t>(cw * ch));
        ASSERT_EQ(frame.chromaR().size(), static_cast<size_t>(cw * ch));
        bool same = true;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) same = same && frame.luma()[static_cast<size_t>(y * c.width + x)] == value(0, x, y);
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                same = same && frame.chromaB()[static_cast<size_t>(y * cw + x)] == value(1, x, y) &&
                       frame.chromaR()[static_cast<size_t>(y * cw + x)] == value(2, x, y);
            }
        }
        EXPECT_TRUE(same);
        // A copy of the frame reads the same planes.
        const KVVideoFrame copy = frame;
        EXPECT_TRUE(std::equal(copy.luma().begin(), copy.luma().end(), frame.luma().begin()));
    }
}

TEST(KVVideoDecoder, UnitsBeforeTheParameterSetsMakeNoPicture) {
    const Clip c = makeClip({.width = 320, .height = 240, .frames = 3});
    ASSERT_GE(c.units.size(), 5u);  // SPS, PPS, then slices
    DecoderFixture f;
    f.decoder->setVideoSize({320, 240});
    ASSERT_TRUE(f.decoder->start());
    // The slices of pictures 1 and 2 first, without SPS, PPS or the key picture: nothing comes out.
    f.feed({c.units.end() - 2, c.units.end()});
    f.feed(c.units);
    ASSERT_TRUE(f.renderer->waitForFrames(3));
    EXPECT_EQ(f.decoder->decodedPictureCount(), 3u);
    EXPECT_TRUE(f.reports().empty());  // the size was known already
}

TEST(KVVideoDecoder, PacksRowsWithoutTheDecodersPadding) {
    // 328 is no multiple of FFmpeg's line alignment, so its rows come padded.
    const Clip c = makeClip({.width = 328, .height = 184, .frames = 1, .boxSize = 16});
    DecoderFixture f;
    ASSERT_TRUE(f.decoder->start());
    f.feed(c.units);
    ASSERT_TRUE(f.renderer->waitForFrames(1));
    const auto& frame = *f.renderer->frames[0];
    ASSERT_EQ(frame.luma().size(), 328u * 184u);
    ASSERT_EQ(frame.chromaB().size(), 164u * 92u);
    // Every row starts where the picture's row does: the last column of the right quadrants and the
    // first of the left ones keep their colours in every row.
    for (int row = 100; row < 180; row += 13) {
        EXPECT_NEAR(frame.luma()[static_cast<size_t>(row * 328 + 2)], lumaOf(StreamGenerator::quadrantColour(2)), 3);
        EXPECT_NEAR(frame.luma()[static_cast<size_t>(row * 328 + 325)], lumaOf(StreamGenerator::quadrantColour(3)), 3);
    }
}

TEST(KVVideoDecoder, StopReturnsAtOnceWhenNeverStartedAndWakesAnIdleThread) {
    DecoderFixture f;
    f.decoder->stop();  // never started
    EXPECT_EQ(f.decoder->threadState(), KVVideoDecoder::kNeverStarted);
    ASSERT_TRUE(f.decoder->start());
    EXPECT_TRUE(f.decoder->start());  // already running: YES
    f.decoder->stop();                // the thread waits on an empty queue
    EXPECT_EQ(f.decoder->threadState(), KVVideoDecoder::kEnded);
    f.decoder->stop();  // a second stop is harmless
}

TEST(KVVideoDecoder, StartAndStopAHundredTimesWhileUnitsFlow) {
    const Clip c = makeClip({.width = 160, .height = 96, .frames = 8});
    DecoderFixture f;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        while (!done) {
            for (const auto& unit : c.units) {
                if (f.decoder->isWorking()) f.decoder->enqueueData(unit);
            }
        }
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(f.decoder->start());
        if (i % 3 == 0) std::this_thread::yield();
        f.decoder->stop();
        ASSERT_EQ(f.decoder->threadState(), KVVideoDecoder::kEnded);
    }
    done = true;
    producer.join();
    // And it still decodes afterwards.
    const size_t before = f.renderer->frameCount();
    ASSERT_TRUE(f.decoder->start());
    f.feed(c.units);
    EXPECT_TRUE(f.renderer->waitForFrames(before + 8));
}

TEST(KVVideoDecoder, ScreenshotsConvertTheLastPictureAtItsOwnSize) {
    DecoderFixture f;
    bool calledAtOnce = false;
    f.decoder->screenshotCurrentFrameWithCompletionBlock([&](std::optional<platform::graphics::Image> image, std::optional<KVError> error) {
        calledAtOnce = !image && !error;
    });
    EXPECT_TRUE(calledAtOnce);  // no picture yet: at once, on this thread, no image

    const auto shoot = [&] { return screenshotOf(*f.decoder); };

    const Clip big = makeClip({.width = 320, .height = 240, .frames = 2});
    ASSERT_TRUE(f.decoder->start());
    f.feed(big.units);
    ASSERT_TRUE(f.renderer->waitForFrames(2));
    auto first = shoot();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 320);
    EXPECT_EQ(first->height(), 240);
    // Bottom-left quadrant: a blue colour (the conversion's own range handling aside).
    const auto pixel = first->pixel(80, 180);
    EXPECT_GT(pixel[2], pixel[0] + 60);
    EXPECT_EQ(pixel[3], 255);

    const Clip small = makeClip({.width = 160, .height = 96, .frames = 1, .boxSize = 16});
    f.feed(small.units);
    ASSERT_TRUE(f.renderer->waitForFrames(3));
    // A new size mid-stream: the frame is packed at the picture's own size, and the size is reported.
    EXPECT_EQ(f.renderer->frames[2]->width(), 160);
    EXPECT_EQ(f.renderer->frames[2]->chromaB().size(), 80u * 48u);
    EXPECT_EQ(f.reports().back(), (Size{160, 96}));
    auto second = shoot();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width(), 160);
    EXPECT_EQ(second->height(), 96);

    // Once the thread has ended there is no picture to read.
    f.decoder->stop();
    calledAtOnce = false;
    f.decoder->screenshotCurrentFrameWithCompletionBlock([&](std::optional<platform::graphics::Image> image, std::optional<KVError>) {
        calledAtOnce = !image;
    });
    EXPECT_TRUE(calledAtOnce);
}

// A screenshot's completion may ask for the next screenshot (it runs without the screenshot lock held, so
// such a call cannot deadlock): before any picture, and with one.
TEST(KVVideoDecoder, AScreenshotCompletionMayAskForTheNextScreenshotWithoutDeadlock) {
    DecoderFixture f;
    const auto shootTwice = [&] {
        auto done = std::make_shared<std::promise<int>>();
        KVVideoDecoder* decoder = f.decoder.get();
        // On a thread of its own, so that a deadlock fails the test instead of hanging it.
        std::thread shooter([decoder, done] {
            decoder->screenshotCurrentFrameWithCompletionBlock([decoder, done](std::optional<platform::graphics::Image> first,
                                                            std::optional<KVError>) {
                const int images = first ? 1 : 0;
                decoder->screenshotCurrentFrameWithCompletionBlock(
                    [done, images](std::optional<platform::graphics::Image> second, std::optional<KVError>) {
                        done->set_value(images + (second ? 1 : 0));
                    });
            });
        });
        auto future = done->get_future();
        if (future.wait_for(20s) != std::future_status::ready) {
            shooter.detach();
            return -1;
        }
        shooter.join();
        return future.get();
    };
    ASSERT_EQ(shootTwice(), 0);  // no picture yet

    const Clip c = makeClip({.width = 160, .height = 96, .frames = 1});
    ASSERT_TRUE(f.decoder->start());
    f.feed(c.units);
    ASSERT_TRUE(f.renderer->waitForFrames(1));
    EXPECT_EQ(shootTwice(), 2);
    f.decoder->stop();
}

// The decoder refuses pictures over its bound when it learns their size, before it sets itself up for
// them (the listener refuses the stream that declares them before that: this is the decoder's own guard,
// with libavcodec's own reading of the size). Pictures just within the bound decode as usual, on slice
// and on frame threads.
TEST(KVVideoDecoder, RefusesPicturesOverItsBoundBeforeSettingUpForThem) {
    const Clip c = makeClip({.width = 160, .height = 96, .frames = 3});  // 10 x 6 macroblocks
    struct Case {
        uint64_t macroblocks, side;
        int frameThreadsFromKeyPicture;
        bool fits;
    };
    for (const Case& k : {Case{59, 1055, 0, false}, Case{60, 9, 0, false}, Case{60, 10, 0, true},
                          Case{59, 1055, 1, false}, Case{60, 10, 1, true}}) {
        SCOPED_TRACE(std::to_string(k.macroblocks) + " macroblocks, " + std::to_string(k.side) + " a side, " +
                     (k.frameThreadsFromKeyPicture ? "frame threads" : "slice threads"));
        KVMirroringConfig config;
        config.maxPictureMacroblocks = k.macroblocks;
        config.maxPictureSideMacroblocks = k.side;
        config.frameThreadsFromKeyPicture = k.frameThreadsFromKeyPicture;
        DecoderFixture f(config);
        ASSERT_TRUE(f.decoder->start());
        f.feed(c.units);
        if (k.fits) {
            EXPECT_TRUE(f.renderer->waitForFrames(2));  // frame threads hold the last one back
        } else {
            ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil(
                [&] { return f.decoder->queuedUnitCount() == 0 && f.decoder->refusedPictureSizeCount() > 0; }, 20s));
        }
        f.decoder->stop();  // after the unit being decoded
        EXPECT_EQ(f.decoder->decodedPictureCount() > 0, k.fits);
        EXPECT_EQ(f.reports().size(), k.fits ? 1u : 0u);
        EXPECT_EQ(f.decoder->refusedPictureSizeCount() > 0, !k.fits);
    }
}

// The queue holds a bounded number of bytes as well as of units: a caller that waits for room waits while
// a unit would take it past the bound (but an empty queue takes any unit), and one that does not wait
// has the oldest units dropped for it.
TEST(KVVideoDecoder, TheQueueKeepsABoundedNumberOfBytes) {
    KVMirroringConfig config;
    config.maxQueuedBytes = 1000;
    DecoderFixture f(config);
    FirstFrameHold hold(*f.renderer);
    const Clip c = makeClip({.width = 160, .height = 96, .frames = 1});
    ASSERT_TRUE(f.decoder->start());
    f.feed(c.units);
    ASSERT_TRUE(hold.waitUntilHeld());
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return f.decoder->queuedUnitCount() == 0; }, 20s));

    const std::vector<uint8_t> unit(400, 0x41);
    EXPECT_TRUE(f.decoder->waitForRoom(5000, 0s));  // empty: any unit
    f.decoder->enqueueData(unit);
    EXPECT_TRUE(f.decoder->waitForRoom(600, 0s));
    f.decoder->enqueueData(unit);
    EXPECT_FALSE(f.decoder->waitForRoom(400, 0s));  // 1,200 bytes would be over
    EXPECT_TRUE(f.decoder->waitForRoom(200, 0s));
    f.decoder->enqueueData(unit);  // without waiting: the oldest goes
    EXPECT_EQ(f.decoder->droppedUnitCount(), 1u);
    EXPECT_EQ(f.decoder->queuedUnitCount(), 2u);
    f.decoder->enqueueData(std::vector<uint8_t>(5000, 0x41));  // alone it may be larger than the bound
    EXPECT_EQ(f.decoder->droppedUnitCount(), 3u);
    EXPECT_EQ(f.decoder->queuedUnitCount(), 1u);
    EXPECT_EQ(f.decoder->maxQueuedBytes(), 5000u);
    hold.release();
    f.decoder->stop();
}

TEST(KVVideoDecoder, TheQueueKeepsABoundedNumberOfUnits) {
    KVMirroringConfig config;
    config.maxQueuedUnits = 16;
    DecoderFixture f(config);
    for (int i = 0; i < 40; ++i) f.decoder->enqueueData({0, 0, 1, static_cast<uint8_t>(i)});
    EXPECT_EQ(f.decoder->maxQueuedUnits(), 16u);
    EXPECT_EQ(f.decoder->droppedUnitCount(), 24u);
}

// Frame threads hold pictures back, so they are taken only by a decoder that stays behind: a burst that
// it catches up with leaves it on slice threads; a stream that keeps its queue full moves it to frame
// threads, and decoding goes on from there.
TEST(KVVideoDecoder, TakesFrameThreadsOnlyWhenItStaysBehind) {
    // Long enough that a feeder starved now and then on a loaded machine still keeps the queue full for
    // the stretch the switch needs.
    constexpr size_t kPictures = 360;
    const Clip c = makeClip({.width = 160, .height = 96, .frames = kPictures, .keyInterval = 20});
    {
        // A burst short enough that its backlog is decoded well within the catch-up bound even on a
        // loaded machine (a backlog that would take longer is meant to switch).
        constexpr size_t kBurst = 60;
        const Clip burst = makeClip({.width = 160, .height = 96, .frames = kBurst, .keyInterval = 20});
        KVMirroringConfig config;
        config.maxQueuedUnits = burst.units.size() + 1;
        DecoderFixture f(config);
        ASSERT_TRUE(f.decoder->start());
        f.feed(burst.units);  // the whole clip at once
        ASSERT_TRUE(f.renderer->waitForFrames(kBurst));
        EXPECT_FALSE(f.decoder->usesFrameThreads());
        f.decoder->stop();
    }
    KVMirroringConfig config;
    config.maxQueuedUnits = 8;
    DecoderFixture f(config);
    ASSERT_TRUE(f.decoder->start());
    // Fed as the listener does, waiting for room: the queue stays full, as behind a stream too fast.
    f.feedWaitingForRoom(c.units);
    // Frame threads hold pictures back while more input waits; once none does, every picture comes out
    // (a display may send nothing more until its screen changes).
    ASSERT_TRUE(f.renderer->waitForFrames(kPictures));
    EXPECT_EQ(f.decoder->droppedUnitCount(), 0u);
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_TRUE(f.decoder->usesFrameThreads());
    }
    for (const auto& frame : f.renderer->frames) ASSERT_EQ(frame->width(), 160);
    f.decoder->stop();
}

// A decoder that falls behind between key pictures takes frame threads at once: the units since the key
// picture are decoded again on them, and every picture is still handed on once, in order, as one thread
// decodes it.
TEST(KVVideoDecoder, TakesFrameThreadsBetweenKeyPicturesAndHandsOnEachPictureOnce) {
    constexpr size_t kPictures = 90;
    const Clip c = makeClip({.width = 320, .height = 192, .frames = kPictures, .step = 2});  // one key picture
    const auto reference = plainlyDecodedLuma(c.units);
    ASSERT_EQ(reference.size(), kPictures);
    KVMirroringConfig config;
    config.maxQueuedUnits = 8;
    DecoderFixture f(config);
    ASSERT_TRUE(f.decoder->start());
    // The first ten pictures one by one, as they are decoded; the rest faster, filling the queue.
    auto unit = c.units.begin();
    for (size_t pictures = 0; pictures < 10 && unit != c.units.end(); ++unit) {
        f.decoder->enqueueData(*unit);
        const int type = unitType(*unit);
        if (type == 1 || type == 5) {
            ASSERT_TRUE(f.renderer->waitForFrames(++pictures));
        }
    }
    f.feedWaitingForRoom({unit, c.units.end()});
    ASSERT_TRUE(f.renderer->waitForFrames(kPictures));
    f.decoder->stop();
    EXPECT_TRUE(f.decoder->usesFrameThreads());
    EXPECT_GE(f.decoder->frameThreadsFromPicture(), 10);  // past the key picture
    ASSERT_EQ(f.renderer->frames.size(), kPictures);
    expectPicturesAsOneThreadDecodesThem(f.renderer->frames, reference);
}

// A decoder that moves to frame threads at the next key picture (here chosen, not forced by the pace)
// hands on the pictures that its one thread still holds back there: with B pictures, the last picture
// before the key picture would otherwise be lost with the old context. Every picture comes out once, in
// order, as one thread decodes them.
TEST(KVVideoDecoder, ThePictureHeldAtTheSwitchToFrameThreadsIsHandedOn) {
    constexpr size_t kPictures = 36;
    constexpr size_t kKeyInterval = 12;
    const Clip c = makeClip({.width = 160, .height = 96, .frames = kPictures, .keyInterval = kKeyInterval,
                             .bFrames = 2});
    const auto reference = plainlyDecodedLuma(c.units);
    ASSERT_EQ(reference.size(), kPictures);
    KVMirroringConfig config;
    config.frameThreadsFromKeyPicture = 2;
    DecoderFixture f(config);
    ASSERT_TRUE(f.decoder->start());
    f.feed(c.units);
    // Every picture before the last key picture comes out; the last ones may stay held back (reordered
    // behind pictures that have not come).
    ASSERT_TRUE(f.renderer->waitForFrames(kPictures - kKeyInterval));
    f.decoder->stop();
    EXPECT_TRUE(f.decoder->usesFrameThreads());
    EXPECT_EQ(f.decoder->frameThreadsFromPicture(), static_cast<int64_t>(kKeyInterval + 1));
    ASSERT_LE(f.renderer->frames.size(), kPictures);
    expectPicturesAsOneThreadDecodesThem(f.renderer->frames, reference);
}

// Pictures of every format the listener keeps (4:2:2, 4:4:4, 10 bits, either range, monochrome) are
// handed on as the same picture coded in 8-bit 4:2:0 is: converted once each, the same plane by plane
// within a level or two (coded losslessly, so that only the conversion can differ), in their own range.
// 8-bit 4:2:0 pictures go as they are, unconverted. A screenshot of each shows the same colours, also
// of a full-range picture in 10 bits (monochrome: full range, as the encoder is given it).
TEST(KVVideoDecoder, PicturesOfEveryFormatAreHandedOnAsTheSamePictureInEightBitFourTwoZero) {
    struct Case {
        AVPixelFormat format, reference;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P},      {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P},  {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV420P},  {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ420P},
        {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ420P},    {AV_PIX_FMT_GRAY10LE, AV_PIX_FMT_GRAY8},
    };
    constexpr int kPictures = 2;
    struct Decoded {
        std::vector<std::shared_ptr<const KVVideoFrame>> frames;
        std::optional<platform::graphics::Image> screenshot;
        uint64_t converted = 0;
    };
    const auto decode = [](AVPixelFormat format) {
        const Clip c = makeClip({.width = 320, .height = 192, .frames = kPictures, .qp = 0, .pixelFormat = format});
        Decoded decoded;
        DecoderFixture f;
        EXPECT_TRUE(f.decoder->start());
        f.feed(c.units);
        EXPECT_TRUE(f.renderer->waitForFrames(kPictures));
        decoded.screenshot = screenshotOf(*f.decoder);
        f.decoder->stop();
        decoded.frames = f.renderer->frames;
        decoded.converted = f.decoder->convertedPictureCount();
        return decoded;
    };
    // The quadrants' middles and the square's, in the last picture.
    const StreamGenerator shape({.width = 320, .height = 192});
    const std::pair<int, int> places[] = {{80, 144}, {240, 144}, {240, 48}, {80, 48},
                                          {shape.boxX(kPictures - 1) + 16, shape.boxY() + 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + " against " + av_get_pix_fmt_name(c.reference));
        const Decoded reference = decode(c.reference);
        const Decoded decoded = decode(c.format);
        EXPECT_EQ(reference.converted, 0u);
        EXPECT_EQ(decoded.converted, static_cast<uint64_t>(kPictures));
        ASSERT_EQ(decoded.frames.size(), reference.frames.size());
        for (size_t i = 0; i < decoded.frames.size(); ++i) {
            EXPECT_TRUE(mirroringtest::framesAlike(*decoded.frames[i], *reference.frames[i], 2)) << "picture " << i;
        }
        ASSERT_TRUE(decoded.screenshot && reference.screenshot);
        for (const auto& [x, y] : places) {
            const auto pixel = decoded.screenshot->pixel(x, y), expected = reference.screenshot->pixel(x, y);
            for (size_t channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(pixel[channel], expected[channel], 3) << "screenshot at (" << x << ", " << y << ")";
            }
        }
    }
}

// libavcodec's complaints about a broken stream (slices that refer to parameter sets never sent) go to
// the app's log, and a flood of them is throttled there: a display may send such units at any rate.
TEST(KVVideoDecoder, ABrokenStreamsDecoderMessagesGoToTheAppsLogThrottled) {
    const Clip c = makeClip({.width = 160, .height = 96, .frames = 40});
    std::vector<std::vector<uint8_t>> slices;
    for (const auto& unit : c.units) {
        if (unitType(unit) == 1 || unitType(unit) == 5) slices.push_back(unit);
    }
    ASSERT_EQ(slices.size(), 40u);
    DecoderFixture f;
    const auto captured = kvtest::captureLogLines("non-existing PPS", [&] {
        ASSERT_TRUE(f.decoder->start());
        for (int round = 0; round < 10; ++round) f.feedWaitingForRoom(slices);
        f.decoder->stop();  // after the last unit
    });
    EXPECT_EQ(f.decoder->decodedPictureCount(), 0u);
    ASSERT_FALSE(captured.lines.empty());
    EXPECT_LE(captured.lines.size(), captured.allowedPerSecond());
    for (const auto& line : captured.lines) {
        EXPECT_NE(line.find(" kavelin["), std::string::npos) << line;
        EXPECT_NE(line.find("] FFmpeg error: [h264 @ 0x"), std::string::npos) << line;
    }
}
