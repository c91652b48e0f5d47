#include "platform/ui/Label.h"

#include <algorithm>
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
    const double smallest = font_.size * minScale_;
    return std::max(smallest, std::floor(font_.size * room / width * 100) / 100);
}

std::vector<std::string> Label::displayedLines() const {
    if (text_.empty()) return {};
    Font f = font_;
    f.size = effectiveFontSize();
    const double room = bounds().size.width;
    if (lines_ == 1) {
        std::string line = text_.substr(0, text_.find('\n'));
        if (TextLayout::measureLine(line, f).width <= room + 0.01) return {line};
        // Cut at the end with an ellipsis.
        const std::string ellipsis = "\u2026";
        while (!line.empty()) {
            size_t cut = line.size() - 1;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            line.erase(cut);
            if (TextLayout::measureLine(line + ellipsis, f).width <= room) break;
        }
        return {line + ellipsis};
    }
    return TextLayout::wrap(text_, f, room, lines_);
}

Size Label::sizeThatFits(const Size& size) const {
    if (text_.empty()) return {0, 0};
    if (lines_ == 1) {
        const Size s = TextLayout::measureLine(text_.substr(0, text_.find('\n')), font_);
        return {std::ceil(s.width), std::ceil(s.height)};
    }
    const double width = size.width > 0 ? size.width : 1e9;
    const auto lines = TextLayout::wrap(text_, font_, width, lines_);
    double w = 0;
    for (const auto& l : lines) w = std::max(w, TextLayout::measureLine(l, font_).width);
    return {std::ceil(w), std::ceil(TextLayout::lineHeight(font_) * static_cast<double>(lines.size()))};
}

void Label::draw(cairo_t* cr, const Rect& rect) {
    Font f = font_;
    f.size = effectiveFontSize();
    const Color c = highlighted_ && highlightedColor_ ? *highlightedColor_ : color_;
    TextLayout::draw(cr, displayedLines(), f, c, rect, alignment_);
}

}  // namespace platform::ui
