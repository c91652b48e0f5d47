/*
 * Tests the file helpers inside a temporary home. Atomic writes must replace the content and the
 * mode and leave no temporary file behind. Failed writes must report a POSIX error code and keep
 * the old item. Reading, size and existence checks, folder creation with a mode, and removal are
 * covered too. The path checks decide which single names and which resolved paths are accepted.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Files.h"
#include "support/TempHome.h"

using namespace platform::foundation;
namespace fs = std::filesystem;

namespace {

// Sorted so comparisons don't depend on the directory's listing order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string text(const std::optional<Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

class Files : public kvtest::TempHomeTest {};

}  // namespace

TEST_F(Files, AtomicWriteReplacesContentSetsModeAndLeavesNoTemporaryFile) {
    const auto path = homeFolder() / "keychain.plist";
    {
        // An older, wider file is replaced, mode included.
        ASSERT_TRUE(writeFileAtomically(path, std::string_view("old contents, longer than the new"), 0644));
        ASSERT_EQ(kvtest::fileMode(path), 0644u);
    }
    KVError error;
    ASSERT_TRUE(writeFileAtomically(path, std::string_view("secret"), 0600, &error)) << error.description;
    EXPECT_EQ(text(readFile(path)), "secret");
    EXPECT_EQ(kvtest::fileMode(path), 0600u);
    EXPECT_EQ(fileSize(path), 6u);
    // Only the target remains, so the temporary file used for the write was renamed or removed.
    EXPECT_EQ(namesIn(homeFolder()), std::vector<std::string>{"keychain.plist"});

    const Bytes empty;
    // Writing empty bytes gives a zero-length file.
    ASSERT_TRUE(writeFileAtomically(path, empty));
    EXPECT_EQ(fileSize(path), 0u);
}

TEST_F(Files, FailedWritesReportAnErrorKeepTheOldItemAndLeaveNoTemporaryFile) {
    // Into a folder that does not exist.
    KVError error;
    EXPECT_FALSE(writeFileAtomically(homeFolder() / "missing" / "f", std::string_view("x"), 0600, &error));
    EXPECT_EQ(error.domain, "POSIXErrorDomain");
    // The error code is the errno value, here ENOENT for the missing parent folder.
    EXPECT_EQ(error.code, ENOENT);

    // Over a folder: the rename fails after the temporary file was written.
    const auto folder = homeFolder() / "taken";
    ASSERT_TRUE(createDirectories(folder / "inner"));
    error = {};
    // The target is a folder that is not empty, so replacing it fails.
    EXPECT_FALSE(writeFileAtomically(folder, std::string_view("x"), 0600, &error));
    EXPECT_NE(error.code, 0);
    EXPECT_TRUE(fs::is_directory(folder / "inner"));
    // Even after this failure, no temporary file is left beside the folder.
    EXPECT_EQ(namesIn(homeFolder()), std::vector<std::string>{"taken"});
}

TEST_F(Files, ReadExistsSizeCreateAndRemove) {
    KVError error;
    EXPECT_FALSE(readFile(homeFolder() / "nothing", &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(fileExists(homeFolder() / "nothing"));
    // fileSize gives no value for a missing path and none for a folder.
    EXPECT_FALSE(fileSize(homeFolder() / "nothing"));
    EXPECT_FALSE(fileSize(homeFolder())) << "a folder has no file size";

    const auto deep = homeFolder() / "a" / "b" / "c";
    ASSERT_TRUE(createDirectories(deep, 0700));
    EXPECT_TRUE(createDirectories(deep)) << "an existing folder is fine";
    // Parents created on the way get the given mode too, not only the last folder.
    EXPECT_EQ(kvtest::fileMode(homeFolder() / "a"), 0700u);
    EXPECT_EQ(kvtest::fileMode(deep), 0700u);

    const Bytes bytes{0, 1, 2, 255};
    ASSERT_TRUE(writeFileAtomically(deep / "data.bin", bytes));
    EXPECT_EQ(readFile(deep / "data.bin"), bytes);
    EXPECT_FALSE(createDirectories(deep / "data.bin" / "below", 0700, &error)) << "a file is in the way";

    EXPECT_TRUE(removeItem(homeFolder() / "a"));
    EXPECT_FALSE(fileExists(homeFolder() / "a"));
    // Removing a path that is already gone counts as success.
    EXPECT_TRUE(removeItem(homeFolder() / "a")) << "nothing left to remove is success";
}

TEST(SafePathComponent, AcceptsOnlyOneBoundedComponent) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"0007.jpg", true},
        {"photo 1.JPG", true},
        {"..hidden", true},
        {"...", true},
        {std::string(255, 'a'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/", false},
        {"../etc", false},
        {std::string("a\0b", 3), false},
        {std::string(256, 'a'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSafePathComponent(c.name), c.safe) << "\"" << c.name << "\" (" << c.name.size() << " bytes)";
    }
}

TEST_F(Files, PathInsideResolvesDotDotAndSymbolicLinks) {
    const auto base = homeFolder() / "tmp" / "PPT";
    ASSERT_TRUE(createDirectories(base / "deck"));
    ASSERT_TRUE(createDirectories(homeFolder() / "tmp" / "PPT2"));
    // A link inside the base that points at the home, outside the base.
    fs::create_directory_symlink(homeFolder(), base / "escape");

    const struct {
        fs::path path;
        bool inside;
    } cases[] = {
        {base / "deck", true},
        {base / "deck" / "0001.jpg", true},     // need not exist yet
        {base / "new" / "0001.jpg", true},
        {base / "deck" / ".." / "other", true},
        {base, false},                          // the base itself is not below it
        {base / "deck" / ".." / "..", false},
        {base / ".." / "PPT2" / "x", false},
        {homeFolder() / "tmp" / "PPT2" / "x", false},  // shares the base's text as a prefix
        {base / "escape" / "Documents", false},        // a link inside pointing outside
        {"/etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPathInside(base, c.path), c.inside) << c.path;
    // A trailing separator on the base must not change the answer.
    EXPECT_TRUE(isPathInside(base.string() + "/", base / "deck")) << "a trailing separator on the base";
}
