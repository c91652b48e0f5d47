#pragma once

namespace platform::ui {

enum class TextAlignment { Left = 0, Center = 1, Right = 2 };

// The system font (DejaVu Sans; characters it lacks come from other installed fonts) at a size in
// points, regular or bold.
struct Font {
    double size = 17;
    bool bold = false;

    static Font system(double size) { return {size, false}; }
    static Font boldSystem(double size) { return {size, true}; }
    bool operator==(const Font&) const = default;
};

}  // namespace platform::ui
