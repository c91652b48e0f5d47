#include "util/KVText.h"

#include <glib.h>

#include <memory>

std::string utf8Prefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // Back up over the continuation bytes (10xxxxxx) of the character that did not fit; a character has
    // at most three, so text that is not UTF-8 is simply cut.
    size_t end = maxBytes;
    for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = maxBytes;
    return std::string(text.substr(0, end));
}

std::string loggedText(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    return utf8Prefix(text, maxBytes) + "... (" + std::to_string(text.size()) + " bytes)";
}

namespace {
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;
}  // namespace

std::string caseFoldedSortKey(std::string_view text) {
    const auto length = static_cast<gssize>(text.size());
    GText valid;
    if (!g_utf8_validate_len(text.data(), static_cast<gsize>(length), nullptr)) {
        valid.reset(g_utf8_make_valid(text.data(), length));
    }
    GText folded(valid ? g_utf8_casefold(valid.get(), -1) : g_utf8_casefold(text.data(), length));
    GText decomposed(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_ALL));
    return decomposed ? std::string(decomposed.get()) : std::string(folded.get());
}
