#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "platform/media/CodecLibrary.h"
#include "support/LogCapture.h"

namespace {

using namespace platform::media;

// Once the codecs are open, FFmpeg's messages are lines of the app's log: a line sent in pieces is one
// line, with the context FFmpeg names and the message's level; debugging messages, and those over the
// level FFmpeg is set to, are left out; a thread's pieces are not mixed into another's line; control
// characters taken from a stream are not written as they are.
TEST(CodecLogRouting, FFmpegsMessagesAreLinesOfTheAppsLogOnceTheCodecsAreOpen) {
    const CodecLibrary* codecs = codecLibrary();
    ASSERT_NE(codecs, nullptr);
    AVCodecContext* decoder = codecs->allocContext(codecs->findDecoder(AV_CODEC_ID_H264));
    ASSERT_NE(decoder, nullptr);
    av_log_set_level(AV_LOG_INFO);
    const auto captured = kvtest::captureLogLines("FFmpeg", [&] {
        av_log(decoder, AV_LOG_ERROR, "a line sent in %d ", 2);
        av_log(decoder, AV_LOG_ERROR, "pieces\n");
        av_log(nullptr, AV_LOG_WARNING, "a warning without a context\n");
        av_log(nullptr, AV_LOG_FATAL, "two lines\nin one piece\n");
        av_log(nullptr, AV_LOG_DEBUG, "a debugging message\n");
        av_log(nullptr, AV_LOG_INFO, "text from a stream: \"%s\"\n", "one\x1b[2Jtwo\a");
        // A second thread's line, sent while the first one's is half done.
        av_log(nullptr, AV_LOG_INFO, "this thread's line ");
        std::thread([] { av_log(nullptr, AV_LOG_WARNING, "another thread's line\n"); }).join();
        av_log(nullptr, AV_LOG_INFO, "ends here\n");
        av_log_set_level(AV_LOG_ERROR);
        av_log(nullptr, AV_LOG_WARNING, "a warning under the error level\n");
        av_log(nullptr, AV_LOG_ERROR, "an error at it\n");
    });
    codecs->freeContext(&decoder);

    const std::vector<std::string> expected = {
        R"(FFmpeg error: \[h264 @ 0x[0-9a-f]+\] a line sent in 2 pieces)",
        R"(FFmpeg warning: a warning without a context)",
        R"(FFmpeg fatal: two lines)",
        R"(FFmpeg fatal: in one piece)",
        R"(FFmpeg info: text from a stream: "one\?\[2Jtwo\?")",
        R"(FFmpeg warning: another thread's line)",
        R"(FFmpeg info: this thread's line ends here)",
        R"(FFmpeg error: an error at it)",
    };
    ASSERT_EQ(captured.lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // As every line of the app's log: the time, the app and the thread, then the message.
        EXPECT_TRUE(std::regex_match(captured.lines[i], std::regex(R"(\S+ \S+ kavelin\[[^\]]*\] )" + expected[i])))
            << captured.lines[i];
    }
}

// A message that a stream can have FFmpeg send again and again (each unit of a broken stream) is written
// at most once a second; other messages in the same flood are still written.
TEST(CodecLogRouting, AFloodOfOneMessageIsThrottled) {
    ASSERT_NE(codecLibrary(), nullptr);
    av_log_set_level(AV_LOG_INFO);
    const auto captured = kvtest::captureLogLines("FFmpeg", [&] {
        for (int i = 0; i < 5000; ++i) {
            av_log(nullptr, AV_LOG_ERROR, "broken unit %d\n", i);
            if (i == 2500) av_log(nullptr, AV_LOG_WARNING, "something else\n");
        }
    });
    size_t floods = 0, others = 0;
    for (const auto& line : captured.lines) {
        if (line.find("broken unit") != std::string::npos) ++floods;
        if (line.find("something else") != std::string::npos) ++others;
    }
    EXPECT_GE(floods, 1u);
    EXPECT_LE(floods, captured.allowedPerSecond());
    EXPECT_EQ(others, 1u);
}

}  // namespace
