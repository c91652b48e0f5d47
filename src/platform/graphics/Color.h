#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace platform::graphics {

class Image;

// A colour: straight (not premultiplied) RGBA components in 0…1, or a pattern image tiled from the
// origin of whatever it fills (the screens' repeating backgrounds).
class Color {
public:
    Color() = default;  // clear
    Color(double r, double g, double b, double a = 1.0) : r_(r), g_(g), b_(b), a_(a) {}

    static Color clear() { return {0, 0, 0, 0}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color gray() { return {0.5, 0.5, 0.5, 1}; }
    static Color red() { return {1, 0, 0, 1}; }
    static Color green() { return {0, 1, 0, 1}; }
    static Color blue() { return {0, 0, 1, 1}; }
    static Color rgb255(int r, int g, int b, double a = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
    static Color white(double w, double a) { return {w, w, w, a}; }
    // A colour that tiles `image` (at its scale); a null image gives clear.
    static Color pattern(std::shared_ptr<const Image> image);

    double r() const { return r_; }
    double g() const { return g_; }
    double b() const { return b_; }
    // A pattern's alpha is 1 (the image's own alpha applies).
    double a() const { return a_; }
    const std::shared_ptr<const Image>& patternImage() const { return pattern_; }
    bool isPattern() const { return pattern_ != nullptr; }
    // Nothing would be drawn: no pattern and alpha 0.
    bool isClear() const { return !pattern_ && a_ <= 0; }

    Color withAlpha(double a) const {
        Color c = *this;
        c.a_ = a;
        return c;
    }
    // Premultiplied 8-bit R, G, B, A (the Image byte order), for solid colours.
    std::array<uint8_t, 4> premultipliedRGBA() const;

    bool operator==(const Color& o) const {
        return r_ == o.r_ && g_ == o.g_ && b_ == o.b_ && a_ == o.a_ && pattern_ == o.pattern_;
    }

private:
    double r_ = 0, g_ = 0, b_ = 0, a_ = 0;
    std::shared_ptr<const Image> pattern_;
};

}  // namespace platform::graphics
