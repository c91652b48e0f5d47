#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/version.h>
}

#include "platform/media/CodecLibrary.h"
#include "platform/media/FormatLibrary.h"
#include "support/TempHome.h"

namespace {

using namespace platform::media;

// Both libraries open on the first call and answer the same table after; a call through the table reaches
// the library itself.
TEST(MediaLibraries, OpenOnceWithEveryFunction) {
    std::string error = "stale";
    const FormatLibrary* formats = formatLibrary(&error);
    ASSERT_NE(formats, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(formatLibrary(), formats);
    AVFormatContext* container = formats->allocContext();
    ASSERT_NE(container, nullptr);
    formats->freeContext(container);
    EXPECT_NE(formats->findInputFormat("mpegts"), nullptr);
    EXPECT_EQ(formats->findInputFormat("no-such-container"), nullptr);

    error = "stale";
    const CodecLibrary* codecs = codecLibrary(&error);
    ASSERT_NE(codecs, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(codecLibrary(), codecs);
    const AVCodec* h264 = codecs->findDecoder(AV_CODEC_ID_H264);
    ASSERT_NE(h264, nullptr);
    AVCodecContext* decoder = codecs->allocContext(h264);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(codecs->open(decoder, h264, nullptr), 0);
    codecs->freeContext(&decoder);
    EXPECT_EQ(decoder, nullptr);
}

// A library that is missing, or that is another library, is refused with the reason, also when asked again.
TEST(MediaLibraries, AnswerWhyTheyCannotBeUsed) {
    const std::string otherLibrary = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
    struct Case {
        std::string name;
        std::function<bool(const std::string&, std::string*)> opens;
        std::string expected;  // a part of the error
    };
    const auto formats = [](const std::string& name, std::string* error) {
        return openFormatLibrary(name, error) != nullptr;
    };
    const auto codecs = [](const std::string& name, std::string* error) {
        return openCodecLibrary(name, error) != nullptr;
    };
    const Case cases[] = {
        {"libkavelin-no-such-format-library.so.1", formats,
         "cannot load libkavelin-no-such-format-library.so.1"},
        {otherLibrary, formats, otherLibrary + " has no avformat_version"},
        {"libkavelin-no-such-codec-library.so.1", codecs,
         "cannot load libkavelin-no-such-codec-library.so.1"},
        {otherLibrary, codecs, otherLibrary + " has no avcodec_version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string error;
            EXPECT_FALSE(c.opens(c.name, &error));
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        }
    }
}

// A file under the versioned name that is another major (the system's linker refuses it; dlopen does
// not) is refused with the reason, as a missing library is: taken, its functions would be called as
// those of the major the app was built with.
TEST(MediaLibraries, ALibraryOfAnotherMajorUnderTheVersionedNameIsRefused) {
    kvtest::TempHome folder;
    const auto placed = [&](const std::string& name) {
        const std::filesystem::path path = folder.path() / name;
        std::filesystem::copy_file(KAVELIN_OTHER_MAJOR_MEDIA_LIBRARY, path);
        return path.string();
    };
    const std::string codecs = placed(codecLibraryName());
    const std::string formats = placed(formatLibraryName());
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string error;
        EXPECT_EQ(openCodecLibrary(codecs, &error), nullptr);
        EXPECT_EQ(error, codecs + " is version " + std::to_string(LIBAVCODEC_VERSION_MAJOR + 1) +
                             ".2.100, not of major " + std::to_string(LIBAVCODEC_VERSION_MAJOR));
        error.clear();
        EXPECT_EQ(openFormatLibrary(formats, &error), nullptr);
        EXPECT_EQ(error, formats + " is version " + std::to_string(LIBAVFORMAT_VERSION_MAJOR + 1) +
                             ".2.100, not of major " + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
    }
    // The libraries of the app's own major are still taken.
    EXPECT_NE(codecLibrary(), nullptr);
    EXPECT_NE(formatLibrary(), nullptr);
}

}  // namespace
