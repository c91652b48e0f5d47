/*
 * A value handle on a measured layout shared with TextEngine's cache: make normalizes the request
 * into a key and takes the engine's entry, the accessors read that entry's measurements, and draw
 * hands the entry back to the engine, which lays it out again if the cache has evicted its Pango
 * layout.
 */
#include "platform/ui/TextLayout.h"

#include "platform/ui/TextEngine.h"

namespace platform::ui {

using detail::TextEngine;
using detail::TextLayoutEntry;
using detail::TextLayoutKey;

namespace {
// One shared empty entry, so a default TextLayout measures zero and drawing it returns at once
// without touching the engine's cache.
const std::shared_ptr<TextLayoutEntry>& emptyEntry() {
    static const auto empty = std::make_shared<TextLayoutEntry>();
    return empty;
}
}  // namespace

TextLayout::TextLayout() : entry_(emptyEntry()) {}

TextLayout::TextLayout(std::shared_ptr<TextLayoutEntry> entry) : entry_(std::move(entry)) {}

TextLayout TextLayout::make(std::string_view text, const Font& font, double width, int maxLines,
                            TextAlignment alignment) {
    return TextLayout(
        TextEngine::shared().layout(TextLayoutKey::normalized(text, font, width, maxLines, alignment)));
}

graphics::Size TextLayout::measureLine(std::string_view text, const Font& font) {
    return make(text, font, kUnlimitedWidth, 1).size();
}

double TextLayout::lineHeight(const Font& font) { return make("X", font).size().height; }

graphics::Size TextLayout::size() const { return entry_->size; }

int TextLayout::lineCount() const { return static_cast<int>(entry_->lines.size()); }

const std::vector<std::string>& TextLayout::lines() const { return entry_->lines; }

bool TextLayout::isEllipsized() const { return entry_->ellipsized; }

int TextLayout::missingGlyphCount() const { return entry_->missingGlyphs; }

graphics::Rect TextLayout::endCaretRect() const { return entry_->endCaret; }

void TextLayout::draw(cairo_t* cr, graphics::Point origin, const graphics::Color& color) const {
    TextEngine::shared().draw(*entry_, cr, origin, color);
}

bool TextLayout::matches(std::string_view text, const Font& font, double width, int maxLines,
                         TextAlignment alignment) const {
    const TextLayoutKey& key = entry_->key;
    // Normalized the same way as a cache key, so settings that lay out alike compare equal: a
    // width of NaN or of 2e6 both become infinity.
    const TextLayoutKey other = TextLayoutKey::normalized({}, font, width, maxLines, alignment);
    // The text last: it may be long.
    return key.size == other.size && key.bold == other.bold && key.width == other.width &&
           key.maxLines == other.maxLines && key.alignment == other.alignment && key.text == text;
}

}  // namespace platform::ui
