#pragma once

#include <optional>
#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"

namespace platform::ui {

// Text in the system font: one line by default (cut with "…" when too long, or shrunk to fit its
// width down to minimumScaleFactor), or wrapped over numberOfLines lines (0: as many as it takes),
// never more than its height holds (the last one shown ends in "…" when text is left over). The text
// is vertically centred. Clear background, no touches by default.
class Label : public View {
public:
    Label();
    explicit Label(const Rect& frame);

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return color_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int lines);
    bool adjustsFontSizeToFitWidth() const { return shrink_; }
    void setAdjustsFontSizeToFitWidth(bool shrink);
    double minimumScaleFactor() const { return minScale_; }
    void setMinimumScaleFactor(double scale);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    void setHighlightedTextColor(const Color& color) { highlightedColor_ = color; }

    // The font size the text is drawn at now (smaller than the font's when shrunk to fit).
    double effectiveFontSize() const;
    // The lines as drawn in the current bounds.
    std::vector<std::string> displayedLines() const;

    Size sizeThatFits(const Size& size) const override;
    void draw(cairo_t* cr, const Rect& rect) override;

private:
    // The layout drawn in `rect` with the effective font; kept while text, font and width are unchanged.
    const TextLayout& layoutIn(const Rect& rect) const;
    // How many lines of `lineHeight` fit in `height`: at least one, at most numberOfLines.
    int linesIn(double height, double lineHeight) const;

    std::string text_;
    Font font_ = Font::system(17);
    Color color_ = Color::black();
    std::optional<Color> highlightedColor_;
    TextAlignment alignment_ = TextAlignment::Left;
    int lines_ = 1;
    bool shrink_ = false;
    double minScale_ = 0;
    bool highlighted_ = false;
    mutable TextLayout layout_;
    // For wrapped text: the lines the height seemed to hold, and those it held once laid out.
    mutable struct {
        int asked = -1;
        double height = 0;
        int used = 0;
    } fit_;
};

}  // namespace platform::ui
