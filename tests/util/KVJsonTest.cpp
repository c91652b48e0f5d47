/*
 * Table-driven tests pin down the lenient readers of util/KVJson. Each case stores a value as
 * member "v" of an object, or leaves the member out, then reads it back with the typed readers and
 * compares. The object's dump is printed on a mismatch. Further tests cover reads through
 * wrong-typed or missing containers, toJsonText's output and its error codes for values it cannot
 * encode, and parseJsonText's depth limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "util/KVJson.h"

using nlohmann::json;

namespace {

// The int64 bounds are where out-of-range integer reads saturate; kInf feeds the infinite real
// cases.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// {"v": value}; kMissing stands for no member at all.
json with(const json& value) { return value.is_discarded() ? json::object() : json{{"v", value}}; }
// A discarded value serves only as a marker here: with() checks is_discarded() and returns an
// empty object, so "v" is absent.
const json kMissing = json(json::value_t::discarded);

}  // namespace

// jsonInt falls back to 0 wherever jsonOptInt gives nullopt. A present number always yields a
// value: NaN reads as 0 and is still present, and reals are cut toward zero (-12.9 gives -12).
// Text is read from leading blanks and a sign and stops at the first non-digit, so " -7px" gives
// -7. Text with no digits, null and containers count as absent.
TEST(KVJson, IntegerReads) {
    // expected is what jsonInt returns and optional is what jsonOptInt returns for the same value.
    const struct {
        json value;
        int64_t expected;
        std::optional<int64_t> optional;
    } cases[] = {
        {12, 12, 12},
        {-12, -12, -12},
        {0, 0, 0},
        {kMin, kMin, kMin},
        {std::numeric_limits<uint64_t>::max(), kMax, kMax},  // unsigned above the range saturates
        {12.9, 12, 12},                                      // cut toward zero
        {-12.9, -12, -12},
        {1e300, kMax, kMax},
        {-1e300, kMin, kMin},
        {kInf, kMax, kMax},
        {-kInf, kMin, kMin},
        {std::nan(""), 0, 0},
        {true, 1, 1},
        {false, 0, 0},
        {"12", 12, 12},
        {" -7px", -7, -7},
        {"+3", 3, 3},
        {"12.9", 12, 12},
        {"99999999999999999999", kMax, kMax},
        {"-99999999999999999999", kMin, kMin},
        {"abc", 0, std::nullopt},
        {"", 0, std::nullopt},
        {"-", 0, std::nullopt},
        {nullptr, 0, std::nullopt},
        {json::array({1}), 0, std::nullopt},
        {json::object({{"v", 1}}), 0, std::nullopt},
        {kMissing, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const json obj = with(c.value);
        EXPECT_EQ(jsonInt(obj, "v"), c.expected) << obj.dump();
        EXPECT_EQ(jsonOptInt(obj, "v"), c.optional) << obj.dump();
    }
}

// Numbers are read as their text, and the tests expect the unsigned maximum in full, 3.0 as "3"
// and 1e20 as "1e+20". Booleans, null and containers are absent for jsonOptString, which
// jsonString turns into "".
TEST(KVJson, TextReads) {
    const struct {
        json value;
        std::optional<std::string> text;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"", ""},
        {12, "12"},
        {-3, "-3"},
        {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
        {1.5, "1.5"},
        {3.0, "3"},
        {1e20, "1e+20"},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {json::array(), std::nullopt},
        {json::object(), std::nullopt},
        {kMissing, std::nullopt},
    };
    for (const auto& c : cases) {
        const json obj = with(c.value);
        EXPECT_EQ(jsonOptString(obj, "v"), c.text) << obj.dump();
        EXPECT_EQ(jsonString(obj, "v"), c.text.value_or("")) << obj.dump();
    }
}

// jsonBool treats numbers as true when non-zero and NaN as false. Text counts as true when it
// starts with a letter of yes or true, or, after blanks and a sign, a digit 1-9, so "  007" is
// true and "000" false. jsonDouble reads text up to the first non-number, so "2.5abc" gives 2.5,
// yet "inf" and "YES" give 0.
TEST(KVJson, BooleanAndRealReads) {
    const struct {
        json value;
        bool flag;
        double number;
    } cases[] = {
        {true, true, 1.0},
        {false, false, 0.0},
        {1, true, 1.0},
        {0, false, 0.0},
        {-2, true, -2.0},
        {0.0, false, 0.0},
        {2.5, true, 2.5},
        {std::nan(""), false, std::nan("")},
        {"YES", true, 0.0},
        {"true", true, 0.0},
        {"no", false, 0.0},
        {"  007", true, 7.0},
        {"000", false, 0.0},
        {"2.5abc", true, 2.5},
        {"-.5", false, -0.5},  // after the sign, "." is neither a letter of yes nor a digit 1-9
        {"1e400", true, kInf},
        {"inf", false, 0.0},
        {"", false, 0.0},
        {nullptr, false, 0.0},
        {json::array({1}), false, 0.0},
        {kMissing, false, 0.0},
    };
    for (const auto& c : cases) {
        const json obj = with(c.value);
        EXPECT_EQ(jsonBool(obj, "v"), c.flag) << obj.dump();
        // NaN compares unequal to itself, so EXPECT_EQ cannot match it and isnan is checked
        // instead.
        if (std::isnan(c.number)) {
            EXPECT_TRUE(std::isnan(jsonDouble(obj, "v"))) << obj.dump();
        } else {
            EXPECT_EQ(jsonDouble(obj, "v"), c.number) << obj.dump();
        }
    }
}

// jsonObject and jsonArray return an empty container of their own type when the member has another
// type or is missing. This makes chained reads such as missing.deeper.n end in the reader's
// default.
TEST(KVJson, ObjectAndArrayReadsAndNonObjectContainers) {
    const json obj = {{"info", {{"uid", "A1"}}}, {"list", {1, 2}}, {"text", "x"}};
    EXPECT_EQ(jsonString(jsonObject(obj, "info"), "uid"), "A1");
    EXPECT_EQ(jsonArray(obj, "list").size(), 2u);
    EXPECT_TRUE(jsonObject(obj, "list").is_object() && jsonObject(obj, "list").empty());
    EXPECT_TRUE(jsonArray(obj, "info").is_array() && jsonArray(obj, "info").empty());
    EXPECT_TRUE(jsonObject(obj, "missing").empty());
    EXPECT_EQ(jsonInt(jsonObject(jsonObject(obj, "missing"), "deeper"), "n"), 0);

    // Every reader treats a non-object container as holding no members, even an array whose
    // element is an object with "v".
    for (const json& notAnObject : {json(nullptr), json(3), json("text"), json::array({{{"v", 1}}})}) {
        EXPECT_EQ(jsonInt(notAnObject, "v"), 0) << notAnObject.dump();
        EXPECT_EQ(jsonOptString(notAnObject, "v"), std::nullopt) << notAnObject.dump();
        EXPECT_TRUE(jsonArray(notAnObject, "v").empty()) << notAnObject.dump();
    }
}

// Compact output keeps the UTF-8 text as it is. Pretty output must parse back to the same value
// and indent members by two spaces.
TEST(KVJson, JsonTextIsWrittenOrFailsWithAnError) {
    const json message = {{"act", 1}, {"cmd", 1}, {"name", "Tablet ü"}};
    EXPECT_EQ(toJsonText(message, false), R"({"act":1,"cmd":1,"name":"Tablet ü"})");
    const auto pretty = toJsonText(message, true);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(json::parse(*pretty), message);
    EXPECT_NE(pretty->find("\n  \"act\": 1"), std::string::npos) << *pretty;

    const struct {
        const char* what;
        json value;
        long code;
    } failures[] = {
        {"bad UTF-8 in a value", {{"name", "caf\xC3"}}, 1},
        {"bad UTF-8 in a key", {{"\xFF", 1}}, 1},
        {"bad UTF-8 deep inside", {{"list", {json::object({{"x", "\xE2\x82"}})}}}, 1},
        {"NaN", {{"x", std::nan("")}}, 2},
        {"infinity in a list", {{"list", {1.0, kInf}}}, 2},
    };
    // The tests expect code 1 for invalid UTF-8 anywhere, keys and nested values included, and
    // code 2 for NaN or infinity. Both print modes are checked for each.
    for (const auto& f : failures) {
        for (const bool prettyPrinted : {false, true}) {
            KVError error;
            std::optional<std::string> text;
            // Failures come back as nullopt plus the filled KVError, never as an exception.
            EXPECT_NO_THROW(text = toJsonText(f.value, prettyPrinted, &error)) << f.what;
            EXPECT_EQ(text, std::nullopt) << f.what;
            EXPECT_EQ(error.domain, "KVJsonErrorDomain") << f.what;
            EXPECT_EQ(error.code, f.code) << f.what;
            // Passing no error object must not make the failing call throw either.
            EXPECT_NO_THROW(toJsonText(f.value, prettyPrinted)) << "no error object given: " << f.what;
        }
    }
}

// parseJsonText returns a null json for any text it rejects, whether too deep, malformed or empty.
TEST(KVJson, ParseHoldsTextToItsDepth) {
    const auto parse = [](const std::string& text, int maxDepth) {
        return parseJsonText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), maxDepth);
    };
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // A depth of 2 admits this object holding one array.
    EXPECT_EQ(parse(R"({"act":1,"a":[2]})", 2), (json{{"act", 1}, {"a", {2}}}));
    // The innermost of four arrays lies inside three.
    EXPECT_TRUE(parse(nested(4), 3).is_array());
    EXPECT_TRUE(parse(nested(5), 3).is_null());
    // The 7 lies inside four arrays, one more than the limit, so this fails although four empty
    // nested arrays pass.
    EXPECT_TRUE(parse("[[[[7]]]]", 3).is_null());
    // A trailing comma with nothing after it is rejected like any malformed text.
    EXPECT_TRUE(parse(R"({"act":1,)", 8).is_null());
    EXPECT_TRUE(parse("", 8).is_null());
}
