#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/KVError.h"

namespace platform::foundation {

// Owns a libplist node (plist_t is a plain pointer that must be plist_free'd).
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The dictionary stored in the property list at `path` (XML or binary). Null with `error` set when the
// file is missing, unreadable, not a property list, or not a dictionary at the top.
PlistPtr readPlistDictionary(const std::filesystem::path& path, KVError* error = nullptr);

// Writes `node` as an XML property list, atomically, with `mode`.
bool writePlistXml(const std::filesystem::path& path, plist_t node, mode_t mode, KVError* error = nullptr);

// A string node's text, an integer's or a real's decimal text, a boolean as "1" or "0"; empty for other
// kinds and for null.
std::optional<std::string> plistText(plist_t node);

// An integer node's value; a real cut toward zero (saturating); a boolean as 1 or 0; a string's leading
// integer ("12" → 12). Empty for other kinds, for text without a leading integer, and for null.
std::optional<int64_t> plistInteger(plist_t node);

}  // namespace platform::foundation
