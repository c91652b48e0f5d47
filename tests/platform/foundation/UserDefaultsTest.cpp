/*
 * Checks UserDefaults, a key-value store backed by one XML property list file. Reading a missing
 * key gives 0 or no string and does not create the file. Writes persist and a fresh instance reads
 * them back, and the standard instance lives in the app's Library/Preferences under the test's
 * home. Files it cannot read, including every binary list, read as empty; they are kept beside the
 * file as "<name>.broken" and replaced by the next change. Values of kinds it never writes survive
 * its writes. Each test runs in its own temporary home from TempHomeTest, and concurrent
 * setInteger calls on one instance must all reach the file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/UserDefaults.h"
#include "support/PlistFixtures.h"
#include "support/TempHome.h"

using namespace platform::foundation;
namespace fs = std::filesystem;

namespace {

class UserDefaultsTest : public kvtest::TempHomeTest {
protected:
    // The prefs folder does not exist beforehand, so the first write must create it.
    fs::path file() const { return homeFolder() / "prefs" / "test.plist"; }
};

// The int64 extremes check that integers round-trip through the XML text without clipping.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

}  // namespace

TEST_F(UserDefaultsTest, AbsentValuesReadAsZeroAndEmpty) {
    UserDefaults defaults(file());
    EXPECT_EQ(defaults.integer("setting_default_launchmode"), 0);
    EXPECT_EQ(defaults.string("name"), std::nullopt);
    EXPECT_FALSE(fs::exists(file())) << "reading alone writes nothing";
}

TEST_F(UserDefaultsTest, ValuesSurviveARereadFromDisk) {
    // Holds XML markup characters, both quote kinds, a newline and non-ASCII text, all of which
    // must be escaped on write and restored on read.
    const std::string awkward = "<a & \"b\">\n'ü' 日本";
    {
        UserDefaults defaults(file());
        defaults.setInteger("setting_default_launchmode", 2);
        defaults.setInteger("MirroringAnnotationTips", 1);
        defaults.setInteger("negative", -42);
        defaults.setInteger("min", kMin);
        defaults.setInteger("max", kMax);
        defaults.setString("name", awkward);
        defaults.setString("gone", "soon");
        // Setting and then removing a key leaves no trace of it in the file.
        defaults.remove("gone");
        defaults.setInteger("MirroringAnnotationTips", 2);  // replaced, not added
    }
    // A new instance sees only what reached the file.
    UserDefaults reread(file());
    EXPECT_EQ(reread.integer("setting_default_launchmode"), 2);
    EXPECT_EQ(reread.integer("MirroringAnnotationTips"), 2);
    EXPECT_EQ(reread.integer("negative"), -42);
    EXPECT_EQ(reread.integer("min"), kMin);
    EXPECT_EQ(reread.integer("max"), kMax);
    EXPECT_EQ(reread.string("name"), awkward);
    EXPECT_EQ(reread.string("gone"), std::nullopt);
    EXPECT_EQ(reread.string("setting_default_launchmode"), "2") << "a number reads as its text";

    // The file is readable and writable by its owner only.
    EXPECT_EQ(kvtest::fileMode(file()), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside the settings";
}

TEST_F(UserDefaultsTest, StandardIsStoredUnderTheAppHomeAsAnXmlPropertyList) {
    // standard() is one process-wide instance; its file path follows the temporary home of this
    // test.
    UserDefaults::standard().setInteger("setting_default_launchmode", 1);
    const auto path = homeFolder() / "Library" / "Preferences" / "com.kavelin.app.plist";
    EXPECT_EQ(UserDefaults::standard().filePath(), path);
    const auto bytes = readFile(path);
    ASSERT_TRUE(bytes);
    const std::string xml(bytes->begin(), bytes->end());
    EXPECT_NE(xml.find("<key>setting_default_launchmode</key>"), std::string::npos) << xml;
    // The file is XML text, so the key and its value appear as tags.
    EXPECT_NE(xml.find("<integer>1</integer>"), std::string::npos) << xml;
}

TEST_F(UserDefaultsTest, UnreadableFilesReadAsEmptyAndAreReplacedOnTheNextChange) {
    // Empty text, non-plist text, a truncated list, a list whose root is an array rather than a
    // dictionary, a bad binary header, and a whole binary list.
    const std::string cases[] = {
        "",
        "not a property list at all",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1",  // cut short
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
        std::string("bplist00\xff\xff\xff", 11),
        // Binary lists are not read at all: this one made libplist abort the process.
        [] {
            const auto bytes = kvtest::binaryPlistWithNulKey();
            return std::string(bytes.begin(), bytes.end());
        }(),
    };
    for (const auto& contents : cases) {
        SCOPED_TRACE(contents);
        ASSERT_TRUE(createDirectories(file().parent_path()));
        ASSERT_TRUE(writeFileAtomically(file(), contents));
        {
            UserDefaults defaults(file());
            EXPECT_EQ(defaults.integer("a"), 0);
            defaults.setInteger("b", 7);
        }
        EXPECT_EQ(UserDefaults(file()).integer("b"), 7);
        // What the file held is kept beside it for the user.
        const auto aside = readFile(fs::path(file()) += ".broken");
        ASSERT_TRUE(aside);
        EXPECT_EQ(std::string(aside->begin(), aside->end()), contents);
    }
}

TEST_F(UserDefaultsTest, ReadsOtherKindsOfStoredValuesTolerantly) {
    ASSERT_TRUE(createDirectories(file().parent_path()));
    ASSERT_TRUE(writeFileAtomically(file(), std::string_view(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>text</key><string>12</string>
<key>words</key><string>twelve</string>
<key>real</key><real>-3.9</real>
<key>huge</key><real>1e300</real>
<key>yes</key><true/>
<key>list</key><array><integer>1</integer></array>
</dict></plist>)")));
    UserDefaults defaults(file());
    // integer() parses a numeric string and reads true as 1. It gives 0 for other text and for
    // arrays. It truncates a real toward zero, so -3.9 becomes -3, and clamps 1e300 to the int64
    // maximum.
    EXPECT_EQ(defaults.integer("text"), 12);
    EXPECT_EQ(defaults.integer("words"), 0);
    EXPECT_EQ(defaults.integer("real"), -3);
    EXPECT_EQ(defaults.integer("huge"), kMax);
    EXPECT_EQ(defaults.integer("yes"), 1);
    EXPECT_EQ(defaults.integer("list"), 0);
    // string() gives a real's text but nothing for booleans or arrays.
    EXPECT_EQ(defaults.string("real"), "-3.9");
    EXPECT_EQ(defaults.string("yes"), std::nullopt);
    EXPECT_EQ(defaults.string("list"), std::nullopt);

    // Values of kinds this class does not write are kept when it writes.
    defaults.setInteger("new", 1);
    const auto bytes = readFile(file());
    ASSERT_TRUE(bytes);
    const std::string xml(bytes->begin(), bytes->end());
    EXPECT_NE(xml.find("<key>list</key>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<true/>"), std::string::npos) << xml;
    // The real is still stored as -3.9 after the rewrite, so it still truncates to -3.
    EXPECT_EQ(UserDefaults(file()).integer("real"), -3);
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kKeys = 25;
    {
        UserDefaults defaults(file());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread writes its own 25 keys with the values t*1000+k, so no two threads share
            // a key, and reads each one back on the same instance at once.
            threads.emplace_back([&, t] {
                for (int k = 0; k < kKeys; ++k) {
                    const std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
                    defaults.setInteger(key, t * 1000 + k);
                    EXPECT_EQ(defaults.integer(key), t * 1000 + k);
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    // All 4×25 = 100 keys must be in the file once the writing instance is gone.
    UserDefaults reread(file());
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            EXPECT_EQ(reread.integer("k" + std::to_string(t) + "_" + std::to_string(k)), t * 1000 + k);
        }
    }
}
