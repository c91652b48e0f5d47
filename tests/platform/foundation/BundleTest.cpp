#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "support/PlistFixtures.h"
#include "support/TempHome.h"

using namespace platform::foundation;
namespace fs = std::filesystem;

namespace {

class BundleTest : public kvtest::TempHomeTest {
protected:
    // A resources folder of the test's own, holding the given string table (and no Info.plist).
    fs::path resourcesWithStrings(std::string_view table) {
        const auto folder = homeFolder() / "resources";
        EXPECT_TRUE(createDirectories(folder / "en.lproj"));
        EXPECT_TRUE(writeFileAtomically(folder / "en.lproj" / "Localizable.strings", table, 0644));
        return folder;
    }
};

}  // namespace

TEST(Bundle, TheAppsResourcesCarryItsInformationAndTexts) {
    const Bundle& bundle = Bundle::main();
    EXPECT_EQ(bundle.identifier(), "com.kavelin.app");
    EXPECT_EQ(bundle.shortVersionString(), "1.0.0");
    EXPECT_EQ(bundle.version(), "1");
    EXPECT_FALSE(bundle.buildTimestamp().empty());
    EXPECT_EQ(bundle.infoString("CFBundleName"), "Kavelin");
    EXPECT_TRUE(bundle.infoString("KVAnalyticsAppKey").has_value());
    EXPECT_EQ(bundle.infoString("NoSuchKey"), std::nullopt);

    EXPECT_EQ(bundle.localizedString("kv_common_ok"), "OK");
    EXPECT_EQ(bundle.localizedString("kv_nodelist_connection_failed"), "Could not connect to the display.");
    EXPECT_EQ(bundle.localizedString("no_such_key"), "no_such_key");
}

TEST_F(BundleTest, MainFollowsKavelinResources) {
    const auto folder = resourcesWithStrings(R"("kv_common_ok" = "Fine";)");
    ASSERT_TRUE(writeFileAtomically(folder / "Info.plist", std::string_view(R"(<?xml version="1.0"?>
<plist version="1.0"><dict><key>CFBundleVersion</key><integer>35</integer></dict></plist>)")));
    ::setenv("KAVELIN_RESOURCES", folder.c_str(), 1);
    EXPECT_EQ(Bundle::main().resourcesPath(), folder);
    EXPECT_EQ(Bundle::main().localizedString("kv_common_ok"), "Fine");
    EXPECT_EQ(Bundle::main().version(), "35") << "a number reads as its text";
    EXPECT_EQ(Bundle::main().buildTimestamp(), "") << "missing entries read as empty text";
}

TEST_F(BundleTest, StringTableParsesEscapesAndCommentsAndSkipsOnlyBrokenEntries) {
    const Bundle bundle(resourcesWithStrings("\xEF\xBB\xBF"
                                             R"(/* a block
   comment */ "plain" = "Plain text";
// a line comment
"quote"="He said \"hi\"";   "tab" = "a\tb";
"lines" = "one\ntwo"; "slash" = "back\\slash";
"utf8" = "Verbindung läuft…";
"no_semicolon" = "lost"
"after_broken" = "kept";
broken line without quotes
"twice" = "first"; "twice" = "second";
"unterminated" = "never closed;
"last" = "still read";
)"));
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"plain", "Plain text"},
        {"quote", "He said \"hi\""},
        {"tab", "a\tb"},
        {"lines", "one\ntwo"},
        {"slash", "back\\slash"},
        {"utf8", "Verbindung läuft…"},
        {"no_semicolon", "no_semicolon"},
        {"after_broken", "kept"},
        {"twice", "second"},
        {"unterminated", "unterminated"},
        {"last", "still read"},
    };
    for (const auto& c : cases) EXPECT_EQ(bundle.localizedString(c.key), c.text) << c.key;
}

// The line numbers of broken entries stay right when the parser goes back to the start of an entry that
// ran over several lines.
TEST_F(BundleTest, StringTableReportsTheLinesOfBrokenEntries) {
    testing::internal::CaptureStderr();
    const Bundle bundle(resourcesWithStrings(R"("multi" = "spans
two lines" oops
"no_semicolon" = "x"
"ok" = "fine";
)"));
    const std::string output = testing::internal::GetCapturedStderr();
    std::vector<std::string> problems;
    for (size_t at = output.find("Localizable.strings: "); at != std::string::npos;
         at = output.find("Localizable.strings: ", at + 1)) {
        problems.push_back(output.substr(at + 21, output.find('\n', at) - at - 21));
    }
    EXPECT_EQ(problems, (std::vector<std::string>{"line 2: expected ';'", "line 2: expected a quoted text",
                                                  "line 4: expected ';'"}));
    EXPECT_EQ(bundle.localizedString("ok"), "fine");
}

// A comment opened inside an entry and never closed ends the table, as one between entries does: the
// text after it is not read, and the end of the comment is looked for once, not again on every later
// line (which made a table of such lines take quadratic time).
TEST_F(BundleTest, StringTableEndsAtAnUnterminatedCommentInsideAnEntry) {
    for (const char* broken : {"\"k\" /*", "\"k\" = /*", "\"k\" = \"v\" /*"}) {
        SCOPED_TRACE(broken);
        std::string table = "\"before\" = \"read\";\n";
        for (int i = 0; i < 2000; ++i) table += std::string(broken) + "\n";
        table += "\"after\" = \"x\";\n";
        testing::internal::CaptureStderr();
        const Bundle bundle(resourcesWithStrings(table));
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bundle.localizedString("before"), "read");
        EXPECT_EQ(bundle.localizedString("k"), "k");
        EXPECT_EQ(bundle.localizedString("after"), "after");
        size_t problems = 0;
        for (size_t at = output.find("Localizable.strings: "); at != std::string::npos;
             at = output.find("Localizable.strings: ", at + 1)) {
            ++problems;
        }
        EXPECT_EQ(problems, 1u) << output.substr(0, 500);
        EXPECT_NE(output.find("Localizable.strings: line 2: unterminated comment"), std::string::npos) << output.substr(0, 500);
    }
}

// Info.plist is read as XML only: a binary list reads as an empty one, since libplist's binary parser
// aborts the process on some of them (this one has a NUL in a key).
TEST_F(BundleTest, ABinaryInfoPlistReadsAsEmpty) {
    const auto folder = resourcesWithStrings(R"("k" = "v";)");
    ASSERT_TRUE(writeFileAtomically(folder / "Info.plist", kvtest::binaryPlistWithNulKey()));
    const Bundle bundle(folder);
    EXPECT_EQ(bundle.infoString("a"), std::nullopt);
    EXPECT_EQ(bundle.localizedString("k"), "v");
}

TEST_F(BundleTest, MissingResourcesAnswerKeysAndEmptyValues) {
    const Bundle bundle(homeFolder() / "nothing-here");
    EXPECT_EQ(bundle.localizedString("kv_common_ok"), "kv_common_ok");
    EXPECT_EQ(bundle.shortVersionString(), "");
    EXPECT_EQ(bundle.infoString("CFBundleIdentifier"), std::nullopt);
}
