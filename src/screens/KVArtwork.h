#pragma once

#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"

// The screens' look: the palette of our artwork, and pattern backgrounds that fall back to the flat
// colour they stand for when a picture is missing, so that a screen stays readable without its art.
namespace KVArtwork {

using platform::graphics::Color;

inline Color ink() { return Color::rgb255(0x0F, 0x17, 0x22); }
inline Color background() { return Color::rgb255(0x16, 0x21, 0x2E); }
inline Color surface() { return Color::rgb255(0x1E, 0x2B, 0x3A); }
inline Color raised() { return Color::rgb255(0x27, 0x3A, 0x4E); }
inline Color line() { return Color::rgb255(0x34, 0x49, 0x5F); }
inline Color text() { return Color::rgb255(0xF2, 0xF5, 0xF8); }
inline Color muted() { return Color::rgb255(0x7F, 0x93, 0xA8); }
inline Color accent() { return Color::rgb255(0x00, 0x96, 0xFF); }

// The named picture as a pattern colour, or `fallback` when there is no such picture.
Color pattern(const std::string& imageName, const Color& fallback);

// A picture of our artwork drawn with enough pixels to be shown `factor` times its size and stay sharp
// (the named image itself when it has no SVG source).
platform::graphics::ImagePtr enlarged(const std::string& imageName, double factor);

// A text button on the stretchable button background (pressed: the darker one).
void styleTextButton(platform::ui::Button& button);

}  // namespace KVArtwork
