/*
 * Reads and writes the app's XML property lists through libplist and turns single nodes into text
 * or integers. readPlistDictionary bounds a file by size and by element depth before the parser
 * sees it, and keeps only a dictionary at the top. loadOwnPlistDictionary builds on it for files
 * the app rewrites and moves an unreadable one aside. writePlistXml encodes a node and hands the
 * text to writeFileAtomically. plistText and plistInteger share the small readers of each node
 * kind.
 */
#include "platform/foundation/PropertyList.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/NumberText.h"

namespace platform::foundation {

namespace {

// Fills `error`, when given, with the same text in both description fields, and returns false so
// that callers can write `return fail(...)`.
bool fail(KVError* error, const std::string& description) {
    if (error) *error = KVError{"PropertyListErrorDomain", 1, description, description};
    return false;
}

}  // namespace

bool xmlNestsDeeperThan(std::string_view xml, size_t limit) {
    // Skips from `at` past the next `terminator`; the end of the text when there is none.
    const auto skipPast = [&](size_t at, std::string_view terminator) {
        const size_t end = xml.find(terminator, at);
        return end == std::string_view::npos ? xml.size() : end + terminator.size();
    };
    size_t depth = 0;
    size_t at = 0;
    // Jumps from one '<' to the next, since text between tags never changes the depth. Example:
    // "<a><b/><!--<c>--></a>" reaches depth 1 only, because "<b/>" closes itself and the comment
    // is skipped whole.
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(at);
        if (rest.starts_with("<!--")) {
            at = skipPast(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at = skipPast(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            at = skipPast(at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            at = skipPast(at + 2, ">");
        } else if (rest.starts_with("</")) {
            // A stray closing tag at depth zero is ignored, so the unsigned count cannot wrap.
            if (depth > 0) --depth;
            at = skipPast(at + 2, ">");
        } else {
            // An opening tag: its end is the first '>' outside a double-quoted attribute value. libplist's
            // reader takes only double quotes as quotes; a '>' inside single quotes ends its tag, so it must
            // end ours, or a quote left open would hide every level after it.
            bool quoted = false;
            size_t end = at + 1;
            for (; end < xml.size(); ++end) {
                const char c = xml[end];
                if (c == '"') {
                    quoted = !quoted;
                } else if (c == '>' && !quoted) {
                    break;
                }
            }
            // An element counts as a level unless its tag ends in "/>". A tag with no closing '>'
            // runs to the end of the text and still counts.
            if (end >= xml.size() || xml[end - 1] != '/') {
                if (++depth > limit) return true;
            }
            at = end + 1;
        }
    }
    return false;
}

PlistPtr readPlistDictionary(const std::filesystem::path& path, KVError* error) {
    // kMaxPlistFileBytes is readFile's bound; when readFile gives nothing, the error it set is
    // left for the caller.
    const auto bytes = readFile(path, kMaxPlistFileBytes, error);
    if (!bytes) return nullptr;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (xmlNestsDeeperThan(text, kMaxPlistDepth)) {
        fail(error, "the property list " + path.string() + " nests deeper than " + std::to_string(kMaxPlistDepth) +
                        " levels");
        return nullptr;
    }
    plist_t root = nullptr;
    // An empty file never reaches the parser, so root stays null and is reported below as not a
    // dictionary.
    if (!bytes->empty()) {
        plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
    }
    // The root is owned before its type is checked, so a parsed list that is not a dictionary is
    // freed too.
    PlistPtr owned(root);
    if (!owned || plist_get_node_type(root) != PLIST_DICT) {
        fail(error, path.string() + " is not an XML property list dictionary");
        return nullptr;
    }
    return owned;
}

PlistPtr loadOwnPlistDictionary(const std::filesystem::path& path, const char* what) {
    // A file that was never written neither logs nor is renamed.
    if (!fileExists(path)) return nullptr;
    KVError error;
    if (auto dictionary = readPlistDictionary(path, &error)) return dictionary;
    std::filesystem::path aside = path;
    aside += ".broken";
    // rename replaces any earlier "<name>.broken", so only the latest unreadable copy is kept;
    // chmod then limits it to the owner. If the rename fails, the file stays in place and the
    // logged errno comes from rename.
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        ::chmod(aside.c_str(), 0600);
        KVLog("%s: ignoring unreadable %s (kept as %s): %s", what, path.filename().c_str(),
              aside.filename().c_str(), error.description.c_str());
    } else {
        KVLog("%s: ignoring unreadable %s (could not keep it aside: %s): %s", what, path.filename().c_str(),
              std::strerror(errno), error.description.c_str());
    }
    return nullptr;
}

bool writePlistXml(const std::filesystem::path& path, plist_t node, mode_t mode, KVError* error) {
    char* xml = nullptr;
    uint32_t length = 0;
    // The text from plist_to_xml is freed after the write, whether the write succeeded or not.
    plist_to_xml(node, &xml, &length);
    if (!xml) return fail(error, "cannot encode the property list for " + path.string());
    const bool written = writeFileAtomically(path, std::string_view(xml, length), mode, error);
    plist_to_xml_free(xml);
    return written;
}

namespace {

// Integers are kept as 64 bits; negative ones are stored as their two's complement.
int64_t integerOf(plist_t node) {
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return static_cast<int64_t>(value);
}

double realOf(plist_t node) {
    double value = 0;
    plist_get_real_val(node, &value);
    return value;
}

bool boolOf(plist_t node) {
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::string stringOf(plist_t node) {
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    // A null text pointer gives an empty string.
    return text ? std::string(text, length) : std::string();
}

}  // namespace

std::optional<std::string> plistText(plist_t node) {
    if (!node) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: return stringOf(node);
    // Integers go through integerOf, so a stored two's complement value prints as a negative
    // number such as "-1", not as a 20-digit unsigned one.
    case PLIST_UINT: return std::to_string(integerOf(node));
    case PLIST_REAL: return numberText(realOf(node));
    case PLIST_BOOLEAN: return boolOf(node) ? "1" : "0";
    default: return std::nullopt;
    }
}

std::optional<int64_t> plistInteger(plist_t node) {
    if (!node) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_UINT: return integerOf(node);
    // Example: 2.9 gives 2 and -2.9 gives -2.
    case PLIST_REAL: return saturatingInt64(realOf(node));
    case PLIST_BOOLEAN: return boolOf(node) ? 1 : 0;
    // leadingInteger's empty result for text without a leading integer is passed on unchanged.
    case PLIST_STRING: return leadingInteger(stringOf(node));
    default: return std::nullopt;
    }
}

}  // namespace platform::foundation
