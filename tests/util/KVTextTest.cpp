/*
 * Checks that utf8Prefix keeps at most limit bytes without splitting a multi-byte UTF-8 character,
 * and that bytes which are not UTF-8 are simply cut at the limit.
 */
#include <gtest/gtest.h>

#include "util/KVText.h"

namespace {

TEST(Utf8Prefix, CutsAtACharacterBoundary) {
    struct Case {
        const char* name;
        std::string text;
        size_t limit;
        std::string expected;
    };
    // With limit 5, "ab" plus three of the emoji's four bytes would fit, so the partial character
    // is dropped and only "ab" remains.
    const std::vector<Case> cases = {
        {"short text whole", "abc", 5, "abc"},
        {"exact fit", "abc", 3, "abc"},
        {"ascii cut", "abcdef", 4, "abcd"},
        {"two-byte char not split", "a\xC3\xA4", 2, "a"},
        {"four-byte char not split", "ab\xF0\x9F\x98\x80z", 5, "ab"},
        {"four-byte char whole", "ab\xF0\x9F\x98\x80z", 6, "ab\xF0\x9F\x98\x80"},
        {"not UTF-8: cut at the limit", std::string(10, '\x80'), 4, std::string(4, '\x80')},
        {"zero limit", "abc", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8Prefix(c.text, c.limit), c.expected);
    }
}

}  // namespace
