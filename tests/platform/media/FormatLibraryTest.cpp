#include "platform/media/FormatLibrary.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/version.h>
}

namespace {

using platform::media::FormatLibrary;
using platform::media::formatLibrary;
using platform::media::openFormatLibrary;

TEST(FormatLibrary, OpensOnceWithEveryFunction) {
    std::string error = "stale";
    const FormatLibrary* library = formatLibrary(&error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(formatLibrary(), library);

    // A function that reads something proves the table points into the library, not at stale memory.
    AVFormatContext* context = library->allocContext();
    ASSERT_NE(context, nullptr);
    library->freeContext(context);
    EXPECT_NE(library->findInputFormat("mpegts"), nullptr);
    EXPECT_EQ(library->findInputFormat("no-such-container"), nullptr);
}

TEST(FormatLibrary, AnswersWhyItCannotBeUsed) {
    struct Case {
        std::string name;
        std::string expected;  // a part of the error
    };
    const Case cases[] = {
        {"libkavelin-no-such-format-library.so.1", "cannot load libkavelin-no-such-format-library.so.1"},
        // Loads, but is another library: the first missing function is named.
        {"libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR), "has no avformat_alloc_context"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int attempt = 0; attempt < 2; ++attempt) {  // the second call answers what the first did
            std::string error;
            EXPECT_EQ(openFormatLibrary(c.name, &error), nullptr);
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        }
    }
}

}  // namespace
