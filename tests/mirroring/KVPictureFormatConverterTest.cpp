#include <gtest/gtest.h>

#include <algorithm>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "FrameChecks.h"
#include "mirroring/KVPictureFormatConverter.h"
#include "mirroring/KVVideoFrame.h"
#include "platform/media/MediaPointers.h"
#include "platform/media/Scaler.h"
#include "support/StreamGenerator.h"

using platform::media::FramePtr;

namespace {

FramePtr newPicture(AVPixelFormat format, int width, int height, bool fullRange) {
    FramePtr picture(av_frame_alloc());
    picture->format = format;
    picture->width = width;
    picture->height = height;
    picture->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    EXPECT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
    return picture;
}

// An 8-bit 4:2:0 picture. At even sizes: a grey ramp through every level on the left, the stream
// generator's colours in blocks on the right, every edge on even pixels (so that each chroma sample covers
// one colour). At odd sizes, where a chroma sample is resampled at a ratio a little off 2:1 (64 samples
// over 127 pixels) and colour edges blur by a pixel, as the view's own chroma does: a ramp of one hue.
FramePtr referencePicture(int width, int height, bool fullRange) {
    FramePtr picture = newPicture(AV_PIX_FMT_YUV420P, width, height, fullRange);
    const bool edges = width % 2 == 0 && height % 2 == 0;
    const int split = edges ? (width / 2) & ~1 : width;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t luma = 0, u = 128, v = 128;
            if (!edges) {
                luma = static_cast<uint8_t>(60 + x * 130 / width);
                u = 110;
                v = 140;
            } else if (x < split) {
                luma = static_cast<uint8_t>(x * 255 / std::max(split - 1, 1));
            } else {
                const int block = (x / 8 + y / 8) % 5;
                kvtest::StreamGenerator::rgbToYuv(block < 4 ? kvtest::StreamGenerator::quadrantColour(block)
                                                            : kvtest::StreamGenerator::boxColour(),
                                                  luma, u, v);
            }
            picture->data[0][y * picture->linesize[0] + x] = luma;
            if (x % 2 == 0 && y % 2 == 0) {
                picture->data[1][y / 2 * picture->linesize[1] + x / 2] = u;
                picture->data[2][y / 2 * picture->linesize[2] + x / 2] = v;
            }
        }
    }
    return picture;
}

// The same picture in `format`: each chroma sample repeated over the pixels it covers, samples widened
// to the format's depth; RGB formats as the view's full-range BT.601 colours.
FramePtr inFormat(const AVFrame& reference, AVPixelFormat format) {
    const bool rgb = (av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const bool fullRange = reference.color_range == AVCOL_RANGE_JPEG;
    // A "J" format is made as its plain twin in full range, then named as the decoder names it.
    const AVPixelFormat made = format == AV_PIX_FMT_YUVJ444P ? AV_PIX_FMT_YUV444P : format;
    FramePtr picture = newPicture(made, reference.width, reference.height, fullRange);
    const platform::media::ScalerPtr scaler = platform::media::makeScaler({.sourceWidth = reference.width,
                                                                          .sourceHeight = reference.height,
                                                                          .sourceFormat = AV_PIX_FMT_YUV420P,
                                                                          .sourceFullRange = fullRange,
                                                                          .targetWidth = reference.width,
                                                                          .targetHeight = reference.height,
                                                                          .targetFormat = made,
                                                                          .targetFullRange = fullRange || rgb,
                                                                          .flags = SWS_POINT});
    EXPECT_TRUE(scaler);
    if (!scaler) return picture;
    sws_scale(scaler.get(), reference.data, reference.linesize, 0, reference.height, picture->data, picture->linesize);
    if (rgb) picture->colorspace = AVCOL_SPC_RGB;
    picture->format = format;
    return picture;
}

KVVideoFrame frameOf(const AVFrame& picture) { return KVVideoFrame::fromAVFrame(picture, picture.width, picture.height); }

}  // namespace

// Every format the H.264 decoder may give that a test cannot have libx264 make (9, 12 and 14 bits a
// sample; 4:4:4 coded as RGB; full range in 10 bits; odd sizes, which only 4:4:4 and 4:2:2 can have)
// comes out as the same picture in 8-bit 4:2:0, within a level or two, one converter taking them in
// turn as a stream whose format and size change would.
TEST(KVPictureFormatConverter, BringsEveryDecodedFormatToTheSamePictureInEightBitFourTwoZero) {
    struct Case {
        AVPixelFormat format;
        int width, height;
        bool fullRange;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P9LE, 128, 64, false},  {AV_PIX_FMT_YUV422P9LE, 128, 64, false},
        {AV_PIX_FMT_YUV444P9LE, 128, 64, false},  {AV_PIX_FMT_YUV420P12LE, 128, 64, false},
        {AV_PIX_FMT_YUV422P12LE, 128, 64, false}, {AV_PIX_FMT_YUV444P12LE, 128, 64, false},
        {AV_PIX_FMT_YUV420P14LE, 128, 64, false}, {AV_PIX_FMT_YUV444P14LE, 128, 64, false},
        {AV_PIX_FMT_YUV444P10LE, 128, 64, true},  {AV_PIX_FMT_YUVJ444P, 128, 64, true},
        {AV_PIX_FMT_YUV444P, 127, 63, false},     {AV_PIX_FMT_YUV422P, 128, 63, true},
        {AV_PIX_FMT_YUV444P10LE, 95, 33, false},  {AV_PIX_FMT_GBRP, 128, 64, true},
        {AV_PIX_FMT_GBRP10LE, 128, 64, true},     {AV_PIX_FMT_GBRP12LE, 96, 64, true},
        {AV_PIX_FMT_GBRP, 127, 65, true},
    };
    KVPictureFormatConverter converter;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + " at " + std::to_string(c.width) + " x " +
                     std::to_string(c.height) + (c.fullRange ? ", full range" : ""));
        const FramePtr reference = referencePicture(c.width, c.height, c.fullRange);
        const FramePtr picture = inFormat(*reference, c.format);
        // As it is, the picture is not a frame: its planes would be drawn in wrong colours.
        EXPECT_EQ(frameOf(*picture).width(), 0);

        const FramePtr converted = converter.convert(*picture);
        ASSERT_TRUE(converted);
        EXPECT_EQ(converted->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(converted->color_range, c.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
        const KVVideoFrame frame = frameOf(*converted);
        EXPECT_TRUE(mirroringtest::framesAlike(frame, frameOf(*reference), 2));
        EXPECT_EQ(frame.chromaB().size(), static_cast<size_t>(c.width / 2) * static_cast<size_t>(c.height / 2));
    }
}
