#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// Number reads that behave as the original's text and number conversions did, shared by the JSON
// helpers and the user defaults.

// The integer at the start of `text`: leading blanks, an optional sign, decimal digits, stopping at the
// first other character ("12abc" → 12, " -7" → -7, "12.9" → 12). Saturates at the int64 limits. Empty
// when no digit follows the blanks and sign.
std::optional<int64_t> leadingInteger(std::string_view text);

// The decimal number at the start of `text` (blanks, sign, digits, fraction, exponent; no "inf" or
// "nan"). Empty when there is none.
std::optional<double> leadingDouble(std::string_view text);

// `value` cut toward zero; NaN → 0; infinities and values out of range saturate at the int64 limits.
int64_t saturatingInt64(double value);

// The shortest text that reads back as `value`; integral values have no fraction ("3", "1.5", "1e+20").
std::string numberText(double value);

}  // namespace platform::foundation
