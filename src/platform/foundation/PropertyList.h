#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/KVError.h"

namespace platform::foundation {

// Owns a libplist node (plist_t is a plain pointer that must be plist_free'd).
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// What a property list may be to be parsed at all. libplist frees its tree recursively, so a list whose
// elements nest deep enough overflows the stack (on every launch, for a list read at launch); no list the
// app reads comes near either bound.
inline constexpr uint64_t kMaxPlistFileBytes = 16ull * 1024 * 1024;
inline constexpr size_t kMaxPlistDepth = 128;

// Whether the elements of an XML text nest deeper than `limit` (comments, CDATA sections, processing
// instructions and declarations are skipped as XML reads them). Reads the text once, keeps no stack.
bool xmlNestsDeeperThan(std::string_view xml, size_t limit);

// The dictionary stored in the XML property list at `path`. Null with `error` set when the file is
// missing, unreadable, over kMaxPlistFileBytes, nested deeper than kMaxPlistDepth, not an XML property
// list, or not a dictionary at the top. Every list the app keeps is written by writePlistXml, so only
// XML is read: libplist's binary parser aborts the process on some malformed input.
PlistPtr readPlistDictionary(const std::filesystem::path& path, KVError* error = nullptr);

// The dictionary of a list that the app writes itself and will overwrite (settings, saved passwords),
// read as by readPlistDictionary. A missing file gives null quietly; one that exists but does not read
// gives null too, after a log line naming `what`, and is first moved aside to "<file name>.broken"
// (owner-only), so that the next write does not destroy what it held and the next launch does not
// meet it again. Moved, not copied: a file too large to read is not read to be kept.
PlistPtr loadOwnPlistDictionary(const std::filesystem::path& path, const char* what);

// Writes `node` as an XML property list, atomically, with `mode`.
bool writePlistXml(const std::filesystem::path& path, plist_t node, mode_t mode, KVError* error = nullptr);

// A string node's text, an integer's or a real's decimal text, a boolean as "1" or "0"; empty for other
// kinds and for null.
std::optional<std::string> plistText(plist_t node);

// An integer node's value; a real cut toward zero (saturating); a boolean as 1 or 0; a string's leading
// integer ("12" → 12). Empty for other kinds, for text without a leading integer, and for null.
std::optional<int64_t> plistInteger(plist_t node);

}  // namespace platform::foundation
