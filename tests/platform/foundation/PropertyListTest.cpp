#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TempHome.h"

using namespace platform::foundation;
namespace fs = std::filesystem;

namespace {

// A dictionary holding `depth` arrays, each inside the one before.
std::string nestedArrays(size_t depth) {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
    text.reserve(text.size() + depth * 15 + 40);
    for (size_t i = 0; i < depth; ++i) text += "<array>";
    for (size_t i = 0; i < depth; ++i) text += "</array>";
    return text + "</dict></plist>";
}

// The same arrays with a single quote opened in the first tag's attribute, which libplist does not take
// as a quote.
std::string nestedArraysBehindASingleQuote(size_t depth) {
    std::string text = nestedArrays(depth);
    return text.replace(text.find("<array>"), 7, "<array a='>");
}

// A good list, padded with blanks past the size bound.
std::string oversizedList() {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer>" +
           std::string(kMaxPlistFileBytes, ' ') + "</dict></plist>";
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class PropertyListTest : public kvtest::TempHomeTest {
protected:
    fs::path write(const std::string& name, const std::string& contents) {
        const fs::path path = homeFolder() / name;
        EXPECT_TRUE(createDirectories(path.parent_path()));
        EXPECT_TRUE(writeFileAtomically(path, contents));
        return path;
    }
};

}  // namespace

// A list nested 200,000 deep (libplist frees what it parsed recursively: such a list would overflow the
// stack, and at every launch, since the settings are read then) and one over the size bound are not
// parsed: the settings and the saved passwords treat them as broken (kept aside once, logged once), the
// information list reads as empty. A list at the depth bound still reads.
TEST_F(PropertyListTest, AListNestedPastTheDepthBoundOrOverTheSizeBoundIsSetAsideAsBroken) {
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"200,000 nested arrays", nestedArrays(200000)},
        {"one level past the bound", nestedArrays(kMaxPlistDepth - 1)},  // plist and dict are levels too
        {"200,000 nested arrays behind a single quote", nestedArraysBehindASingleQuote(200000)},
        {"over the size bound", oversizedList()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path settings = write("Preferences/settings.plist", c.contents);
        testing::internal::CaptureStderr();
        {
            UserDefaults defaults(settings);
            EXPECT_EQ(defaults.integer("a"), 0);
        }
        EXPECT_EQ(loadOwnPlistDictionary(settings, "keychain"), nullptr);  // gone aside: nothing to read
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countOf(log, "ignoring unreadable settings.plist"), 1u) << log.substr(0, 400);
        EXPECT_FALSE(fs::exists(settings));
        EXPECT_EQ(fileSize(fs::path(settings) += ".broken"), c.contents.size());

        write("bundle/Info.plist", c.contents);
        const Bundle bundle(homeFolder() / "bundle");
        EXPECT_EQ(bundle.infoString("a"), std::nullopt);
    }
    // Up to the bound the list reads: plist, dict and the arrays make kMaxPlistDepth levels.
    const fs::path deepest = write("deepest.plist", nestedArrays(kMaxPlistDepth - 2));
    KVError error;
    EXPECT_NE(readPlistDictionary(deepest, &error), nullptr) << error.description;
}

// The depth is counted as XML reads the text: closing tags inside comments and CDATA sections do not
// make a deep list look shallow, and empty elements, declarations and attribute values are no levels.
TEST(PropertyListDepth, CountsLevelsAsXmlReadsThem) {
    const struct {
        const char* xml;
        size_t limit;
        bool deeper;
    } cases[] = {
        {"<a><b><c/></b></a>", 2, false},
        {"<a><b><c></c></b></a>", 2, true},
        {"<a><!-- </a></a></a> --><b><c>", 2, true},
        {"<a><![CDATA[</a></a>]]><b><c>", 2, true},
        {"<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"x\" \"y\"><a><b/></a>", 1, false},
        {"<a x=\"/>\"><b y='>'><c/></b></a>", 2, false},
        {"<a x=\"/>\"><b y='>'><c></c></b></a>", 2, true},
        {"</a></a><a><b>", 1, true},  // stray closings do not count below zero
        {"<a><b", 1, true},           // a tag cut off at the end still opens a level
        // A single quote is no quote to libplist: it does not hide the levels after it.
        {"<a x='><b><c><d>", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(xmlNestsDeeperThan(c.xml, c.limit), c.deeper);
    }
}
