#include "platform/ui/PangoLayoutBuilder.h"

#include <fribidi.h>

#include <algorithm>
#include <cmath>

namespace platform::ui::detail {

namespace {

constexpr const char* kFamily = "DejaVu Sans";
constexpr const char* kEllipsis = "\u2026";
// A line break inside a paragraph: Pango's line limit counts lines per paragraph, so the paragraphs
// kept above the last line are joined into one with these.
constexpr const char* kLineSeparator = "\u2028";

std::string validUTF8(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// The first strong letter decides the paragraphs' direction (and on which side "…" goes).
bool isRightToLeft(const std::string& validText) {
    const char* end = validText.data() + validText.size();
    for (const char* p = validText.data(); p < end; p = g_utf8_next_char(p)) {
        const FriBidiCharType type = fribidi_get_bidi_type(g_utf8_get_char(p));
        if (FRIBIDI_IS_LETTER(type)) return FRIBIDI_IS_RTL(type);
    }
    return false;
}

bool hasMoreThanOneParagraph(const std::string& text) {
    int delimiter = 0, next = 0;
    pango_find_paragraph_boundary(text.data(), static_cast<int>(text.size()), &delimiter, &next);
    return static_cast<size_t>(next) < text.size();
}

// `text` up to the end of its first paragraph, with "…" when more follows (and `cut` set).
std::string firstParagraph(const std::string& text, bool& cut) {
    int delimiter = 0, next = 0;
    pango_find_paragraph_boundary(text.data(), static_cast<int>(text.size()), &delimiter, &next);
    std::string out = text.substr(0, static_cast<size_t>(delimiter));
    cut = static_cast<size_t>(next) < text.size();
    if (cut) out += kEllipsis;
    return out;
}

// `text` with every paragraph break turned into a line break.
std::string joinParagraphs(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        int delimiter = 0, next = 0;
        pango_find_paragraph_boundary(text.data() + pos, static_cast<int>(text.size() - pos), &delimiter,
                                      &next);
        out.append(text, pos, static_cast<size_t>(delimiter));
        if (static_cast<size_t>(next) > static_cast<size_t>(delimiter)) out += kLineSeparator;
        pos += static_cast<size_t>(next);
        if (next == 0) break;
    }
    return out;
}

// Text that `maxLines` lines of `width` cannot show, cut off (with "…") before it is shaped, so that a
// hostile name of many kilobytes costs no more than what fits. The bound is generous: four code points
// for every tenth of an em on every line (an emoji sequence of seven is an em wide; a letter with
// combining marks stacked on it is more than two tenths).
std::string withinReach(std::string text, double size, double width, int maxLines, bool& cut) {
    const double perLine = 4 * std::ceil(width / (0.1 * size)) + 16;
    const double reach = perLine * maxLines;
    if (reach >= static_cast<double>(text.size())) return text;  // fewer code points than bytes
    const auto count = static_cast<glong>(reach);
    if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) <= count) return text;
    text.resize(static_cast<size_t>(g_utf8_offset_to_pointer(text.data(), count) - text.data()));
    cut = true;
    return text + kEllipsis;
}

PangoAlignment pangoAlignment(TextAlignment alignment) {
    switch (alignment) {
    case TextAlignment::Center: return PANGO_ALIGN_CENTER;
    case TextAlignment::Right: return PANGO_ALIGN_RIGHT;
    case TextAlignment::Left: break;
    }
    return PANGO_ALIGN_LEFT;
}

void limitLines(PangoLayout* layout, int maxLines) {
    pango_layout_set_height(layout, -maxLines);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
}

graphics::Rect fromPango(const PangoRectangle& r) {
    return {pango_units_to_double(r.x), pango_units_to_double(r.y), pango_units_to_double(r.width),
            pango_units_to_double(r.height)};
}

// The text a line shows: its own text (without the line break that ends it), or, on the line cut with
// an ellipsis, the text before the cut and "…". The ellipsis run stands for all the text from its
// offset to the end of the line.
std::string shownText(const std::string& text, PangoLayoutLine* line, bool ellipsized) {
    const auto start = static_cast<size_t>(line->start_index);
    size_t end = start + static_cast<size_t>(line->length);
    if (!ellipsized) {
        std::string shown = text.substr(start, end - start);
        const std::string_view separator = kLineSeparator;
        if (std::string_view(shown).ends_with(separator)) shown.resize(shown.size() - separator.size());
        return shown;
    }
    const PangoItem* last = nullptr;
    for (GSList* run = line->runs; run; run = run->next) {
        const PangoItem* item = static_cast<PangoGlyphItem*>(run->data)->item;
        if (!last || item->offset > last->offset) last = item;
    }
    if (!last || static_cast<size_t>(last->offset + last->length) != end)
        return text.substr(start, end - start);
    end = static_cast<size_t>(last->offset);
    return text.substr(start, end - start) + kEllipsis;
}

// The system family at a size in points, regular or bold.
PangoFontDescription* newFontDescription(double size, bool bold) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family_static(description, kFamily);
    pango_font_description_set_weight(description, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // Sizes are in the user space's units (points), whatever the context's resolution.
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    return description;
}

}  // namespace

PangoLayout* buildPangoLayout(PangoContext* leftToRight, PangoContext* rightToLeft, const TextLayoutKey& key,
                              bool& cut) {
    cut = false;
    std::string text = validUTF8(key.text);
    PangoLayout* layout = pango_layout_new(isRightToLeft(text) ? rightToLeft : leftToRight);
    if (key.size <= 0) return layout;
    // Left and right are the screen's sides, whatever the text's direction (the context has it).
    pango_layout_set_auto_dir(layout, FALSE);
    PangoFontDescription* description = newFontDescription(key.size, key.bold);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_alignment(layout, pangoAlignment(key.alignment));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (std::isfinite(key.width)) pango_layout_set_width(layout, pango_units_from_double(key.width));
    if (std::isfinite(key.width) && key.maxLines > 0)
        text = withinReach(std::move(text), key.size, key.width, key.maxLines, cut);

    if (key.maxLines == 0) {
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    } else if (key.maxLines == 1) {
        bool more = false;
        const std::string first = firstParagraph(text, more);
        cut = cut || more;
        pango_layout_set_text(layout, first.data(), static_cast<int>(first.size()));
        limitLines(layout, 1);
    } else if (!hasMoreThanOneParagraph(text)) {
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        limitLines(layout, key.maxLines);
    } else {
        // Several paragraphs: find where the last allowed line starts, keep the paragraphs above it as
        // lines of one paragraph, and end with the rest of the paragraph that line is in.
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        if (pango_layout_get_line_count(layout) > key.maxLines) {
            const auto start =
                static_cast<size_t>(pango_layout_get_line_readonly(layout, key.maxLines - 1)->start_index);
            bool more = false;
            const std::string shown =
                joinParagraphs(text.substr(0, start)) + firstParagraph(text.substr(start), more);
            cut = cut || more;
            pango_layout_set_text(layout, shown.data(), static_cast<int>(shown.size()));
            limitLines(layout, key.maxLines);
        }
    }
    return layout;
}

void readPangoLayout(PangoLayout* layout, bool cut, TextLayoutEntry& entry) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    entry.size = {pango_units_to_double(logical.width), pango_units_to_double(logical.height)};
    const bool pangoCut = pango_layout_is_ellipsized(layout);
    entry.ellipsized = cut || pangoCut;
    entry.missingGlyphs = pango_layout_get_unknown_glyphs_count(layout);

    const std::string text = pango_layout_get_text(layout);
    entry.lines.clear();
    const int count = pango_layout_get_line_count(layout);
    if (!text.empty()) {
        for (int i = 0; i < count; ++i)
            entry.lines.push_back(
                shownText(text, pango_layout_get_line_readonly(layout, i), pangoCut && i == count - 1));
    }
    PangoRectangle caret;
    pango_layout_get_cursor_pos(layout, static_cast<int>(text.size()), &caret, nullptr);
    entry.endCaret = fromPango(caret);
}

}  // namespace platform::ui::detail
