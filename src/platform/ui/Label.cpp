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
    if (!shrink_ || lines_ != 1 || text_.empty()) return font_.size;
    const double width = TextLayout::measureLine(text_, font_).width;
    const double room = bounds().size.width;
    if (width <= room || width <= 0) return font_.size;
    // Text widths are proportional to the size (glyph positions are not rounded).
    const double smallest = font_.size * minScale_;
    return std::max(smallest, std::floor(font_.size * room / width * 100) / 100);
}

const TextLayout& Label::layoutIn(const Rect& rect) const {
    Font font = font_;
    font.size = effectiveFontSize();
    int lines = 1;
    if (lines_ != 1) {
        // As many lines as the height holds (at least one), within the label's own limit.
        const double lineHeight = TextLayout::lineHeight(font);
        const double fit = lineHeight > 0 ? std::floor((rect.size.height + 0.5) / lineHeight) : 1;
        if (fit >= 1) lines = fit >= INT_MAX ? INT_MAX : static_cast<int>(fit);  // NaN: one line
        if (lines_ > 0) lines = std::min(lines, lines_);
    }
    if (!layout_.matches(text_, font, rect.size.width, lines, alignment_))
        layout_ = TextLayout::make(text_, font, rect.size.width, lines, alignment_);
    return layout_;
}

std::vector<std::string> Label::displayedLines() const { return layoutIn(bounds()).lines(); }

Size Label::sizeThatFits(const Size& size) const {
    if (text_.empty()) return {0, 0};
    const double width = lines_ == 1 || size.width <= 0 ? TextLayout::kUnlimitedWidth : size.width;
    const Size s = TextLayout::make(text_, font_, width, lines_, alignment_).size();
    return {std::ceil(s.width), std::ceil(s.height)};
}

void Label::draw(cairo_t* cr, const Rect& rect) {
    const TextLayout& layout = layoutIn(rect);
    const Color c = highlighted_ && highlightedColor_ ? *highlightedColor_ : color_;
    layout.draw(cr, {rect.origin.x, rect.origin.y + (rect.size.height - layout.size().height) / 2}, c);
}

}  // namespace platform::ui
