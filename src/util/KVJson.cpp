/*
 * Wraps nlohmann::json with depth-limited parsing, typed member reads that never throw, and
 * writing that reports errors instead of throwing. Every read goes through member, which yields
 * null for a non-object or a missing key. intValue and textValue then convert by JSON type, and
 * the plain and optional getters differ only in what an absent result becomes. toJsonText rejects
 * non-finite reals first, then dumps with strict UTF-8 handling inside a try.
 */
#include "util/KVJson.h"

#include <cmath>
#include <limits>

#include "platform/foundation/NumberText.h"

using platform::foundation::leadingDouble;
using platform::foundation::leadingInteger;
using platform::foundation::numberText;
using platform::foundation::saturatingInt64;

namespace {

const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
    // The check makes arrays and scalars read as having no members.
    if (!obj.is_object()) return nullptr;
    const auto found = obj.find(key);
    return found == obj.end() ? nullptr : &*found;
}

std::optional<int64_t> intValue(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    switch (value->type()) {
    case nlohmann::json::value_t::number_integer:
        return value->get_ref<const nlohmann::json::number_integer_t&>();
    case nlohmann::json::value_t::number_unsigned: {
        const auto number = value->get_ref<const nlohmann::json::number_unsigned_t&>();
        constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        // An unsigned value above the int64 range saturates: 2^63 reads as 9223372036854775807.
        return number > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(number);
    }
    case nlohmann::json::value_t::number_float:
        return saturatingInt64(value->get_ref<const nlohmann::json::number_float_t&>());
    case nlohmann::json::value_t::boolean:
        return value->get_ref<const nlohmann::json::boolean_t&>() ? 1 : 0;
    case nlohmann::json::value_t::string:
        return leadingInteger(value->get_ref<const std::string&>());
    // Null, arrays and objects read as absent.
    default:
        return std::nullopt;
    }
}

std::optional<std::string> textValue(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    switch (value->type()) {
    case nlohmann::json::value_t::string:
        return value->get_ref<const std::string&>();
    case nlohmann::json::value_t::number_integer:
        return std::to_string(value->get_ref<const nlohmann::json::number_integer_t&>());
    case nlohmann::json::value_t::number_unsigned:
        return std::to_string(value->get_ref<const nlohmann::json::number_unsigned_t&>());
    case nlohmann::json::value_t::number_float:
        return numberText(value->get_ref<const nlohmann::json::number_float_t&>());
    // Booleans are not turned into text, so jsonString of true gives empty text, unlike jsonInt,
    // which gives 1.
    default:
        return std::nullopt;
    }
}

// True when the original's text-to-boolean read gave YES.
bool textIsTrue(std::string_view text) {
    // Trace: " -007abc" skips the blank, the sign and the zeros and reaches '7', so true; "+0.5"
    // stops at '.', so false; "no" gives false.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    // Text made only of blanks, a sign and zeros reads false, as does empty text.
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Whether `value` holds a NaN or an infinity anywhere.
bool hasNonFiniteNumber(const nlohmann::json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get_ref<const nlohmann::json::number_float_t&>());
    // Recursion reaches reals nested at any depth; iterating an object visits its values.
    if (value.is_structured()) {
        for (const auto& item : value) {
            if (hasNonFiniteNumber(item)) return true;
        }
    }
    return false;
}

}  // namespace

nlohmann::json parseJsonText(const uint8_t* data, size_t size, int maxDepth) {
    bool tooDeep = false;
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    auto parsed = nlohmann::json::parse(
        data, data + size,
        [&tooDeep, maxDepth](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // Once set, `tooDeep` stays true, so every later element is refused as well; the flag
            // rejects the whole result instead of returning a pruned value.
            if (depth > maxDepth) tooDeep = true;
            return !tooDeep;
        },
        false);
    // A failure returns JSON null, the same value that the text "null" parses to.
    if (parsed.is_discarded() || tooDeep) return nullptr;
    return parsed;
}

int64_t jsonInt(const nlohmann::json& obj, std::string_view key) {
    // A missing member, the wrong kind, or text without a leading number gives 0.
    return intValue(member(obj, key)).value_or(0);
}

std::optional<int64_t> jsonOptInt(const nlohmann::json& obj, std::string_view key) {
    return intValue(member(obj, key));
}

double jsonDouble(const nlohmann::json& obj, std::string_view key) {
    const nlohmann::json* value = member(obj, key);
    if (!value) return 0.0;
    switch (value->type()) {
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        // Integers above 2^53 in magnitude may lose precision as a double.
        return value->get<double>();  // numbers convert without throwing
    case nlohmann::json::value_t::boolean:
        return value->get_ref<const nlohmann::json::boolean_t&>() ? 1.0 : 0.0;
    case nlohmann::json::value_t::string:
        return leadingDouble(value->get_ref<const std::string&>()).value_or(0.0);
    default:
        return 0.0;
    }
}

bool jsonBool(const nlohmann::json& obj, std::string_view key) {
    const nlohmann::json* value = member(obj, key);
    if (!value) return false;
    switch (value->type()) {
    case nlohmann::json::value_t::boolean:
        return value->get_ref<const nlohmann::json::boolean_t&>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        // Saturation never changes whether an integer is zero, so the result matches the raw
        // value.
        return intValue(value).value_or(0) != 0;
    case nlohmann::json::value_t::number_float: {
        const double number = value->get_ref<const nlohmann::json::number_float_t&>();
        // The NaN check is needed because NaN != 0.0 is true, which would otherwise read NaN as
        // true.
        return !std::isnan(number) && number != 0.0;
    }
    case nlohmann::json::value_t::string:
        return textIsTrue(value->get_ref<const std::string&>());
    default:
        return false;
    }
}

std::string jsonString(const nlohmann::json& obj, std::string_view key) {
    return textValue(member(obj, key)).value_or("");
}

std::optional<std::string> jsonOptString(const nlohmann::json& obj, std::string_view key) {
    return textValue(member(obj, key));
}

const nlohmann::json& jsonObject(const nlohmann::json& obj, std::string_view key) {
    // A function-local static outlives the call, so the returned reference stays valid; its
    // initialisation is thread-safe.
    static const nlohmann::json kEmpty = nlohmann::json::object();
    const nlohmann::json* value = member(obj, key);
    return value && value->is_object() ? *value : kEmpty;
}

const nlohmann::json& jsonArray(const nlohmann::json& obj, std::string_view key) {
    static const nlohmann::json kEmpty = nlohmann::json::array();
    const nlohmann::json* value = member(obj, key);
    return value && value->is_array() ? *value : kEmpty;
}

std::optional<std::string> toJsonText(const nlohmann::json& value, bool pretty, KVError* error) {
    // This check runs before dumping because dump writes NaN and infinities as null instead of
    // failing.
    if (hasNonFiniteNumber(value)) {
        if (error) {
            *error = KVError{"KVJsonErrorDomain", 2, "The JSON text cannot be written.",
                             "A number is NaN or infinite."};
        }
        return std::nullopt;
    }
    try {
        // An indent of -1 gives compact text; ensure_ascii false keeps non-ASCII as UTF-8, and the
        // strict handler throws type_error on invalid UTF-8, which is caught below.
        return value.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        // type_error 316: a string is not valid UTF-8.
        if (error) *error = KVError{"KVJsonErrorDomain", 1, "The JSON text cannot be written.", e.what()};
        return std::nullopt;
    }
}
