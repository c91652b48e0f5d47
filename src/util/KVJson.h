#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/KVError.h"

// The JSON value of the text `data`; null when it does not parse, or when a value in it lies inside
// more than `maxDepth` arrays and objects.
// Writing or copying a value recurses once per level, so text from another host is held to a depth.
nlohmann::json parseJsonText(const uint8_t* data, size_t size, int maxDepth);

// Reads of a member of a JSON dictionary that behave as the original's dictionary reads did, for
// messages from the display and stored records. None of them throws: `obj` may be anything (not an
// object reads as empty), and a member of the wrong kind reads as absent.
//
// Numbers: an integer as itself (an unsigned one above the int64 range saturates); a real is cut toward
// zero, NaN reads 0, infinities and reals out of range saturate; true and false count as 1 and 0. Numeric
// text counts as its leading number ("12" → 12, " 7px" → 7, "-3.9" → -3); text without a leading number
// reads 0 from jsonInt and absent from jsonOptInt.

int64_t jsonInt(const nlohmann::json& obj, std::string_view key);
std::optional<int64_t> jsonOptInt(const nlohmann::json& obj, std::string_view key);

// Reals and integers as numbers, numeric text as its leading number, booleans as 1 and 0; otherwise 0.
double jsonDouble(const nlohmann::json& obj, std::string_view key);

// A boolean as itself, a number as "not zero", text as the original read it (after blanks, a sign and
// leading zeros, "Y", "y", "T", "t" or a digit 1-9 mean true); otherwise false.
bool jsonBool(const nlohmann::json& obj, std::string_view key);

// Text as itself, a number as its decimal text ("12", "1.5"); anything else empty text / absent.
std::string jsonString(const nlohmann::json& obj, std::string_view key);
std::optional<std::string> jsonOptString(const nlohmann::json& obj, std::string_view key);

// The member when it is an object (array); otherwise an empty object (array). The reference is into
// `obj` (or a shared empty value), valid while `obj` lives unchanged.
const nlohmann::json& jsonObject(const nlohmann::json& obj, std::string_view key);
const nlohmann::json& jsonArray(const nlohmann::json& obj, std::string_view key);

// The JSON text of `value`, pretty-printed (two-space indent) or compact. Fails with an error in
// "KVJsonErrorDomain", never an exception, when a string is not valid UTF-8 (code 1) or a number is
// NaN or infinite (code 2), which JSON cannot carry.
std::optional<std::string> toJsonText(const nlohmann::json& value, bool pretty, KVError* error = nullptr);
