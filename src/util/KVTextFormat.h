#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// The localized texts that take values ("Sending %d%%", "Could not send %s.") are filled here instead of
// by printf: the table is a resource, and a conversion that does not match its value, or one too many,
// must not read what is not there.
//
// Understood: %s and %@ (text), %d, %i, %u, %ld, %lld (integer), each with an optional 0 flag and width
// ("%02d"), and %% (a percent sign). Values are taken in order; a text put where a number is asked for is
// written as it is, a number where a text is asked for as its decimal text; a conversion without a value
// left writes nothing. Anything else after a % is written as it stands.
using KVFormatArgument = std::variant<std::string, int64_t>;

std::string KVFormatText(const std::string& format, const std::vector<KVFormatArgument>& arguments);
