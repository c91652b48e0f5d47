#include "platform/foundation/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace platform::foundation {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Drops the leading blanks and sign of `text`; true when the sign was '-'.
bool takeBlanksAndSign(std::string_view& text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    text.remove_prefix(i);
    if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
    const bool negative = text[0] == '-';
    text.remove_prefix(1);
    return negative;
}

}  // namespace

std::optional<int64_t> leadingInteger(std::string_view text) {
    const bool negative = takeBlanksAndSign(text);
    if (text.empty() || !isDigit(text[0])) return std::nullopt;

    // Accumulate toward the sign's limit so that INT64_MIN is reachable.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (size_t i = 0; i < text.size() && isDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            if (value < (kMin + digit) / 10) return kMin;
            value = value * 10 - digit;
        } else {
            if (value > (kMax - digit) / 10) return kMax;
            value = value * 10 + digit;
        }
    }
    return value;
}

std::optional<double> leadingDouble(std::string_view text) {
    const bool negative = takeBlanksAndSign(text);
    // from_chars would also take "inf" and "nan"; a number starts with a digit or a point and a digit.
    const bool startsNumber = !text.empty() && (isDigit(text[0]) || (text[0] == '.' && text.size() > 1 &&
                                                                       isDigit(text[1])));
    if (!startsNumber) return std::nullopt;
    double value = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (code == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here; strtod gives infinity for too large, zero for too small.
        value = std::strtod(std::string(text.data(), end).c_str(), nullptr);
    } else if (code != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

int64_t saturatingInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);  // truncates toward zero
}

std::string numberText(double value) {
    char buffer[32];
    const auto [end, code] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (code != std::errc()) return {};
    return std::string(buffer, end);
}

}  // namespace platform::foundation
