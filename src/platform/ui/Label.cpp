/*
 * Draws text through TextLayout. A single line can have its font shrunk to fit the width;
 * otherwise the text wraps over as many lines as the height holds. The setters store and mark for
 * redraw. draw and displayedLines both go through layoutIn, which keeps one layout in the mutable
 * layout_ plus the fit_ record, so repeated draws at the same text, font and size reuse it.
 * sizeThatFits builds a separate, uncached layout at the unshrunk font size.
 */
#include "platform/ui/Label.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace platform::ui {

Label::Label() { setUserInteractionEnabled(false); }

Label::Label(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}
void Label::setFont(const Font& font) {
    font_ = font;
    setNeedsDisplay();
}
void Label::setTextColor(const Color& color) {
    color_ = color;
    setNeedsDisplay();
}
void Label::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}
void Label::setNumberOfLines(int lines) {
    // A negative count becomes 0, which means no limit.
    lines_ = std::max(0, lines);
    setNeedsDisplay();
}
void Label::setAdjustsFontSizeToFitWidth(bool shrink) {
    shrink_ = shrink;
    setNeedsDisplay();
}
void Label::setMinimumScaleFactor(double scale) {
    minScale_ = std::clamp(scale, 0.0, 1.0);
    setNeedsDisplay();
}
void Label::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsDisplay();
}

double Label::effectiveFontSize() const {
    // Shrinking applies only to a single line of non-empty text with the flag set.
    if (!shrink_ || lines_ != 1 || text_.empty()) return font_.size;
    const double width = TextLayout::measureLine(text_, font_).width;
    const double room = bounds().size.width;
    if (width <= room || width <= 0) return font_.size;
    // Text widths are proportional to the size (glyph positions are not rounded).
    const double smallest = font_.size * minScale_;
    // The size is rounded down to hundredths so the text stays within the width. Example: size 17,
    // text 200 wide, room 150: 17*150/200 = 12.75. With a minimum scale of 0.8 the floor is 13.6,
    // and 13.6 wins.
    return std::max(smallest, std::floor(font_.size * room / width * 100) / 100);
}

const TextLayout& Label::layoutIn(const Rect& rect) const {
    Font font = font_;
    font.size = effectiveFontSize();
    // For a single line, the layout is rebuilt only when text, font, width or alignment differ.
    if (lines_ == 1) {
        if (!layout_.matches(text_, font, rect.size.width, 1, alignment_))
            layout_ = TextLayout::make(text_, font, rect.size.width, 1, alignment_);
        return layout_;
    }
    // As many lines as the height holds (at least one), within the label's own limit. Lines with glyphs
    // from taller fonts are taller: when the lines overflow, fewer are tried, by their average height.
    int lines = linesIn(rect.size.height, TextLayout::lineHeight(font));
    // A cache hit needs the same estimate and height, and a layout built with the line count
    // actually used last time.
    if (lines == fit_.asked && rect.size.height == fit_.height &&
        layout_.matches(text_, font, rect.size.width, fit_.used, alignment_))
        return layout_;
    fit_.asked = lines;
    fit_.height = rect.size.height;
    layout_ = TextLayout::make(text_, font, rect.size.width, lines, alignment_);
    // Up to three retries while lines overflow, allowing 0.5 of slack. Each retry drops at least
    // one line and never goes below one. Example: height 100 with 20-high lines asks for 5; if
    // they lay out 120 high (24 on average), floor(100.5/24) gives 4.
    for (int tries = 0;
         tries < 3 && layout_.lineCount() > 1 && layout_.size().height > rect.size.height + 0.5; ++tries) {
        lines = std::min(layout_.lineCount() - 1,
                         linesIn(rect.size.height, layout_.size().height / layout_.lineCount()));
        layout_ = TextLayout::make(text_, font, rect.size.width, lines, alignment_);
    }
    // Records the final count so the cache check above matches this layout.
    fit_.used = lines;
    return layout_;
}

int Label::linesIn(double height, double lineHeight) const {
    // The 0.5 tolerates rounding: height 59.6 with 20-high lines gives floor(60.1/20) = 3. A zero
    // or negative line height counts as one line.
    const double fit = lineHeight > 0 ? std::floor((height + 0.5) / lineHeight) : 1;
    int lines = 1;
    // Very large results are clamped before the cast to int.
    if (fit >= 1) lines = fit >= INT_MAX ? INT_MAX : static_cast<int>(fit);  // NaN: one line
    return lines_ > 0 ? std::min(lines, lines_) : lines;
}

std::vector<std::string> Label::displayedLines() const { return layoutIn(bounds()).lines(); }

Size Label::sizeThatFits(const Size& size) const {
    if (text_.empty()) return {0, 0};
    // A single line, or no width offered, is measured unconstrained. The result is rounded up to
    // whole points.
    const double width = lines_ == 1 || size.width <= 0 ? TextLayout::kUnlimitedWidth : size.width;
    const Size s = TextLayout::make(text_, font_, width, lines_, alignment_).size();
    return {std::ceil(s.width), std::ceil(s.height)};
}

void Label::draw(cairo_t* cr, const Rect& rect) {
    const TextLayout& layout = layoutIn(rect);
    const Color c = highlighted_ && highlightedColor_ ? *highlightedColor_ : color_;
    // Centres the text vertically: a 44-high rect with a 20-high layout draws at y + 12. The
    // highlighted colour is used only when highlighted and a colour has been set.
    layout.draw(cr, {rect.origin.x, rect.origin.y + (rect.size.height - layout.size().height) / 2}, c);
}

}  // namespace platform::ui
