#pragma once

#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

typedef struct _cairo cairo_t;

namespace platform::ui {

enum class TextAlignment { Left = 0, Center = 1, Right = 2 };

// A font of the DejaVu Sans family at a size in points.
struct Font {
    double size = 17;
    bool bold = false;

    static Font system(double size) { return {size, false}; }
    static Font boldSystem(double size) { return {size, true}; }
    bool operator==(const Font&) const = default;
};

// Measuring and drawing text with Cairo.
class TextLayout {
public:
    // Width of one line of text and the font's line height.
    static graphics::Size measureLine(const std::string& text, const Font& font);
    static double lineHeight(const Font& font);
    // Breaks text into lines no wider than `width` (at spaces where it can, else between characters);
    // `maxLines` 0: no limit (the last line keeps whatever does not fit).
    static std::vector<std::string> wrap(const std::string& text, const Font& font, double width, int maxLines);
    // Draws the lines in `rect`, vertically centred, aligned horizontally.
    static void draw(cairo_t* cr, const std::vector<std::string>& lines, const Font& font, const graphics::Color& color,
                     const graphics::Rect& rect, TextAlignment alignment);
};

}  // namespace platform::ui
