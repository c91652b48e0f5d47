#pragma once

#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Font.h"

typedef struct _cairo cairo_t;

namespace platform::ui {

namespace detail {
struct TextLayoutEntry;
}

// A text laid out in one font within a width: wrapped at word boundaries (inside a word that is wider
// than the width, between characters), limited to a number of lines with "…" at the end of the last
// one when the text does not fit, aligned within the width. Characters the font lacks (Chinese,
// Arabic, emoji, ...) are drawn from another installed font; bytes that are not UTF-8 are shown as
// replacement characters. A non-finite, negative or absurd font size lays out nothing.
//
// Layouts are kept in a cache shared by all threads: making one for the same text, font, width, line
// limit and alignment again costs a lookup. A TextLayout is a cheap, immutable handle; every operation
// is safe from any thread.
class TextLayout {
public:
    static constexpr double kUnlimitedWidth = std::numeric_limits<double>::infinity();

    // `width`: the room for each line (non-finite: none, so lines break only at line breaks);
    // `maxLines`: 0 for as many as the text takes.
    static TextLayout make(std::string_view text, const Font& font, double width = kUnlimitedWidth,
                           int maxLines = 0, TextAlignment alignment = TextAlignment::Left);
    // The size of the text on one line without a width limit (the first line of text with line breaks).
    static graphics::Size measureLine(std::string_view text, const Font& font);
    // The height of one line of the font.
    static double lineHeight(const Font& font);

    TextLayout();  // empty

    // The extent of the lines: the widest line's width and the lines' total height.
    graphics::Size size() const;
    int lineCount() const;
    // Each line's text as shown, ending in "…" where the text was cut.
    const std::vector<std::string>& lines() const;
    bool isEllipsized() const;
    // Characters that no installed font could draw (shown as boxes).
    int missingGlyphCount() const;
    // Where the caret stands after the last character: a zero-width rectangle as high as its line,
    // relative to the layout's origin (on the left for right-to-left text).
    graphics::Rect endCaretRect() const;
    // Draws the lines with the layout's top left corner at `origin`.
    void draw(cairo_t* cr, graphics::Point origin, const graphics::Color& color) const;

    // Whether the layout was made for these arguments (a view keeps its layout while they hold).
    bool matches(std::string_view text, const Font& font, double width, int maxLines,
                 TextAlignment alignment) const;

private:
    explicit TextLayout(std::shared_ptr<detail::TextLayoutEntry> entry);
    std::shared_ptr<detail::TextLayoutEntry> entry_;
};

}  // namespace platform::ui
