/*
 * Tests the media frame source, which turns a picture file, a video file or a camera node into
 * frames. A still picture repeats, a video loops, and frames are scaled down to a bound. Files it
 * cannot show end the source with a reason and no frames. The camera library is loaded only when a
 * camera starts, and a missing library or one of another major is reported as no camera. A small
 * PNG writer builds files whose header claims a size the data does not hold. Each test starts the
 * source with a FrameCounter handler and waits either for a number of frames or for the source to
 * end.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

extern "C" {
#include <libavutil/crc.h>
}

#include "CameraTestSupport.h"
#include "platform/camera/CaptureDeviceLibrary.h"
#include "platform/camera/MediaFrameSource.h"
#include "support/StreamGenerator.h"

using namespace cameratest;
using platform::camera::MediaFrameSource;

namespace {

// A short still interval makes tests that wait for several repeats of one picture finish quickly.
MediaFrameSource::Options fastStills() {
    MediaFrameSource::Options options;
    options.stillInterval = 0.01;
    return options;
}

void appendBigEndian(std::vector<uint8_t>& bytes, uint32_t value) {
    // Most significant byte first, as PNG stores lengths, sizes and CRCs: 0x0000012C appends 00 00
    // 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void appendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    appendBigEndian(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    // The CRC covers the four type bytes and the data but not the length. av_crc with the
    // reflected IEEE table, started at all ones and inverted at the end, gives the standard CRC-32
    // that PNG uses.
    const uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, body.data(), body.size()) ^ UINT32_MAX;
    appendBigEndian(png, crc);
}

// A tiny PNG whose header claims width × height grey pixels: a decoder that believed it would allocate
// that much before finding out that the data is missing.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // Bit depth 8 and colour type 0 (grey), then compression, filter and interlace methods all 0.
    header.insert(header.end(), {8, 0, 0, 0, 0});
    appendChunk(png, "IHDR", header);
    // The IDAT payload is a few bytes, nowhere near the width × height bytes the header promises.
    appendChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace

TEST(MediaFrameSource, ShowsAPictureFileAgainAndAgain) {
    TempFolder folder;
    auto code = codePicture("uSTILL\niwKgBCg==", 4);
    ASSERT_TRUE(code);
    const auto path = folder.file("code.png");
    ASSERT_TRUE(code->writePNG(path));

    MediaFrameSource source(MediaFrameSource::Kind::File, path, fastStills());
    FrameCounter frames;
    // A second start while the source is running is refused.
    ASSERT_TRUE(source.start(frames.handler()));
    EXPECT_FALSE(source.start(frames.handler()));
    ASSERT_TRUE(frames.waitFor(3));
    source.stop();
    const size_t stopped = frames.count();

    const auto last = frames.last();
    ASSERT_TRUE(last && last->image);
    // Frames are numbered from zero in delivery order, so the last one delivered has index count −
    // 1.
    EXPECT_EQ(last->index, stopped - 1);
    EXPECT_EQ(last->image->width(), code->width());
    EXPECT_EQ(last->image->height(), code->height());
    // The quiet zone is white, the first module of the finder pattern black, and the picture opaque.
    EXPECT_EQ(last->image->pixel(2, 2), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    // With 4-pixel modules, a four-module quiet zone takes 4 × 4 = 16 pixels, so pixel 17 falls
    // inside the finder's first module.
    EXPECT_EQ(last->image->pixel(4 * 4 + 1, 4 * 4 + 1), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_TRUE(source.lastError().empty());
    EXPECT_FALSE(source.hasEnded());
    // No frame arrives after stop has returned.
    EXPECT_EQ(frames.count(), stopped);
}

TEST(MediaFrameSource, PlaysAVideoFileFromTheStartAgainAtItsEnd) {
    kvtest::StreamGenerator::Options clip;
    clip.frames = 5;
    clip.width = 160;
    clip.height = 120;
    std::string error;
    auto stream = kvtest::StreamGenerator(clip).generate(&error);
    ASSERT_TRUE(stream) << error;
    TempFolder folder;
    const auto path = folder.file("clip.h264");
    ASSERT_TRUE(platform::foundation::writeFileAtomically(path, stream->bytes));

    MediaFrameSource source(MediaFrameSource::Kind::File, path);
    FrameCounter frames;
    ASSERT_TRUE(source.start(frames.handler()));
    // Two passes and more: the clip has five pictures.
    ASSERT_TRUE(frames.waitFor(12));
    source.stop();
    EXPECT_EQ(frames.last()->image->width(), 160);
    EXPECT_TRUE(source.lastError().empty());
}

TEST(MediaFrameSource, ScalesFramesDownToTheBound) {
    TempFolder folder;
    const auto path = folder.file("wide.png");
    ASSERT_TRUE(whitePicture(1000, 500).writePNG(path));
    MediaFrameSource::Options options = fastStills();
    // To fit within 320 × 320, the 1000 × 500 picture is scaled by 320 / 1000 to 320 × 160,
    // keeping its 2:1 shape.
    options.limits.maxFrameWidth = 320;
    options.limits.maxFrameHeight = 320;
    MediaFrameSource source(MediaFrameSource::Kind::File, path, options);
    FrameCounter frames;
    ASSERT_TRUE(source.start(frames.handler()));
    ASSERT_TRUE(frames.waitFor(1));
    source.stop();
    EXPECT_EQ(frames.last()->image->width(), 320);
    EXPECT_EQ(frames.last()->image->height(), 160);
}

TEST(MediaFrameSource, EndsWithAReasonForWhatItCannotShow) {
    TempFolder folder;
    ASSERT_TRUE(platform::foundation::writeFileAtomically(folder.file("notes.png"), std::string_view("not a picture")));
    // The header claims 30000 × 30000 = 900 million pixels in a file of a few dozen bytes.
    ASSERT_TRUE(platform::foundation::writeFileAtomically(folder.file("huge.png"), pngClaiming(30000, 30000)));
    ASSERT_TRUE(platform::foundation::writeFileAtomically(folder.file("empty.png"), std::string_view("")));
    for (const char* name : {"missing.png", "notes.png", "huge.png", "empty.png"}) {
        SCOPED_TRACE(name);
        MediaFrameSource source(MediaFrameSource::Kind::File, folder.file(name), fastStills());
        FrameCounter frames;
        // start succeeds even for a file that cannot be shown. The failure shows up later, as the
        // source ending with lastError set.
        ASSERT_TRUE(source.start(frames.handler()));
        ASSERT_TRUE(source.waitUntilEnded(30));
        EXPECT_FALSE(source.lastError().empty());
        EXPECT_EQ(frames.count(), 0u);
        source.stop();
    }
}

TEST(MediaFrameSource, RefusesAPictureAboveTheDecodeBound) {
    TempFolder folder;
    const auto path = folder.file("large.png");
    ASSERT_TRUE(whitePicture(400, 300).writePNG(path));
    MediaFrameSource::Options options = fastStills();
    // 100 × 100 = 10000 pixels is below the file's 400 × 300 = 120000, so the picture is refused
    // instead of scaled.
    options.limits.maxDecodedPixels = 100 * 100;
    MediaFrameSource source(MediaFrameSource::Kind::File, path, options);
    FrameCounter frames;
    ASSERT_TRUE(source.start(frames.handler()));
    ASSERT_TRUE(source.waitUntilEnded(30));
    EXPECT_NE(source.lastError(), "");
    EXPECT_EQ(frames.count(), 0u);
}

// The camera library and the two hundred libraries it pulls in are loaded by the first camera started,
// not by the app's start.
TEST(MediaFrameSource, LoadsTheCameraLibraryOnlyWhenACameraIsFirstStarted) {
    const auto loaded = [] {
        // RTLD_NOLOAD only finds a library that is already loaded and never loads one. A handle it
        // finds is closed again, dropping the reference this check took.
        void* library = dlopen(platform::camera::captureDeviceLibraryName().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (library != nullptr) dlclose(library);
        return library != nullptr;
    };
    EXPECT_FALSE(loaded());
    TempFolder folder;
    // video0 does not exist in a fresh folder, so the source ends with "cannot open", but only
    // after it has loaded the library.
    MediaFrameSource source(MediaFrameSource::Kind::VideoDevice, folder.file("video0"));
    FrameCounter frames;
    ASSERT_TRUE(source.start(frames.handler()));
    ASSERT_TRUE(source.waitUntilEnded(30));
    EXPECT_TRUE(loaded());
    EXPECT_EQ(source.lastError().rfind("cannot open", 0), 0u) << source.lastError();
}

TEST(MediaFrameSource, AMissingCameraLibraryIsNoCamera) {
    TempFolder folder;
    MediaFrameSource::Options options;
    // No library can be found under this name, so the source must end with no frames and the load
    // failure in lastError.
    options.deviceLibrary = "libkavelin-no-such-camera-library.so.1";
    MediaFrameSource source(MediaFrameSource::Kind::VideoDevice, folder.file("video0"), options);
    FrameCounter frames;
    ASSERT_TRUE(source.start(frames.handler()));
    ASSERT_TRUE(source.waitUntilEnded(30));
    EXPECT_EQ(source.lastError().rfind("no camera: cannot load libkavelin-no-such-camera-library.so.1", 0), 0u)
        << source.lastError();
    EXPECT_EQ(frames.count(), 0u);
}

// A camera library of another major under the versioned name is no camera either, with the reason (taken,
// it would register its devices with the app's own libavformat, of another major).
TEST(MediaFrameSource, ACameraLibraryOfAnotherMajorIsNoCamera) {
    TempFolder folder;
    const std::filesystem::path library = folder.file(platform::camera::captureDeviceLibraryName());
    // The library of another major is copied under the name the loader expects, so only its
    // version check can tell it apart.
    std::filesystem::copy_file(KAVELIN_OTHER_MAJOR_MEDIA_LIBRARY, library);
    MediaFrameSource::Options options;
    options.deviceLibrary = library.string();
    MediaFrameSource source(MediaFrameSource::Kind::VideoDevice, folder.file("video0"), options);
    FrameCounter frames;
    ASSERT_TRUE(source.start(frames.handler()));
    ASSERT_TRUE(source.waitUntilEnded(30));
    EXPECT_EQ(source.lastError().rfind("no camera: " + library.string() + " is version ", 0), 0u)
        << source.lastError();
    EXPECT_EQ(frames.count(), 0u);
}
