#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mirroring/KVVideoDecoder.h"
#include "platform/foundation/Files.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

// The raw stream dump: "ScreenCacheData.txt" in the app's Documents folder.
namespace {

using Bytes = std::vector<uint8_t>;

class RawDataDump : public kvtest::TempHomeTest {
protected:
    std::filesystem::path dumpPath() const { return homeFolder() / "Documents" / "ScreenCacheData.txt"; }
    std::shared_ptr<KVVideoDecoder> decoder = KVVideoDecoder::create();
};

}  // namespace

// The first write replaces an earlier dump with an empty file; the writes follow one another in it, each
// on disk as soon as it is written; after the end, the next write begins a new dump.
TEST_F(RawDataDump, WritesFollowOneAnotherInANewFileUntilTheEnd) {
    ASSERT_TRUE(platform::foundation::createDirectories(dumpPath().parent_path()));
    ASSERT_TRUE(platform::foundation::writeFileAtomically(dumpPath(), std::string_view("an earlier dump")));

    const Bytes first{0, 0, 0, 1, 0x67, 0x42}, second{0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    decoder->writeRawDataToLocal(first);
    EXPECT_EQ(platform::foundation::readFile(dumpPath()), first);
    decoder->writeRawDataToLocal(second);
    decoder->writeRawDataToLocal({});
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(platform::foundation::readFile(dumpPath()), both);

    decoder->endWriteData();
    decoder->endWriteData();  // nothing open: nothing to do
    EXPECT_EQ(platform::foundation::readFile(dumpPath()), both);
    decoder->writeRawDataToLocal(second);
    EXPECT_EQ(platform::foundation::readFile(dumpPath()), second);
    decoder->endWriteData();
}

// No file can be made there (a folder holds its name): each write says so and is skipped, nothing else
// happens; once the name is free the next write makes the file.
TEST_F(RawDataDump, AWriteWithoutAFileIsSkippedWithTheLogLine) {
    ASSERT_TRUE(platform::foundation::createDirectories(dumpPath()));
    const Bytes unit{0, 0, 0, 1, 0x09, 0xf0};
    const auto captured = kvtest::captureLogLines("Create file failed", [&] {
        decoder->writeRawDataToLocal(unit);
        decoder->writeRawDataToLocal(unit);
    });
    EXPECT_EQ(captured.lines.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_directory(dumpPath()));
    EXPECT_TRUE(std::filesystem::is_empty(dumpPath()));
    decoder->endWriteData();

    ASSERT_TRUE(platform::foundation::removeItem(dumpPath()));
    decoder->writeRawDataToLocal(unit);
    EXPECT_EQ(platform::foundation::readFile(dumpPath()), unit);
}
