#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

// What a person sees in a rendered window: colours at places given in points, how busy a region is,
// whether a text is shown whole and a view lies where it can be seen.
namespace kvtest {

// The colour (straight RGBA) shown at a point of the window's picture.
inline std::array<uint8_t, 4> colourAt(const platform::graphics::Image& picture,
                                       platform::graphics::Point at) {
    return picture.straightPixel(static_cast<int>(at.x * picture.scale()),
                                 static_cast<int>(at.y * picture.scale()));
}

// The shown colour is `expected` (opaque), give or take `tolerance` in each channel.
inline ::testing::AssertionResult showsColour(const platform::graphics::Image& picture,
                                              platform::graphics::Point at,
                                              const platform::graphics::Color& expected, int tolerance = 8) {
    const auto p = colourAt(picture, at);
    const int want[3] = {static_cast<int>(std::lround(expected.r() * 255)),
                         static_cast<int>(std::lround(expected.g() * 255)),
                         static_cast<int>(std::lround(expected.b() * 255))};
    for (int i = 0; i < 3; ++i)
        if (std::abs(p[static_cast<size_t>(i)] - want[i]) > tolerance)
            return ::testing::AssertionFailure()
                   << "at (" << at.x << ", " << at.y << ") the picture shows rgb(" << int(p[0]) << ", "
                   << int(p[1]) << ", " << int(p[2]) << "), not rgb(" << want[0] << ", " << want[1] << ", "
                   << want[2] << ")";
    return ::testing::AssertionSuccess();
}

// The picture shows `source` fitted to `frame` (window coordinates): its colours at the same places,
// sampled where a few points of misplacement change nothing on the deck's slides (within `tolerance`).
inline ::testing::AssertionResult showsPictureOf(const platform::graphics::Image& picture,
                                                 const platform::graphics::Rect& frame,
                                                 const platform::graphics::Image& source,
                                                 int tolerance = 24) {
    for (const auto& [fx, fy] : {std::pair{0.04, 0.5}, {0.5, 0.16}, {0.5, 0.9}, {0.3, 0.7}}) {
        const auto p = source.straightPixel(static_cast<int>(fx * source.width()),
                                            static_cast<int>(fy * source.height()));
        if (auto same =
                showsColour(picture, {frame.minX() + fx * frame.width(), frame.minY() + fy * frame.height()},
                            platform::graphics::Color::rgb255(p[0], p[1], p[2]), tolerance);
            !same)
            return same << " (" << fx << ", " << fy << " of the picture)";
    }
    return ::testing::AssertionSuccess();
}

// How many different colours the picture shows inside `rect` (points), sampled every `step` pixels: a
// flat area gives one or two, text or a photo many.
inline size_t coloursIn(const platform::graphics::Image& picture, const platform::graphics::Rect& rect,
                        int step = 2) {
    std::set<uint32_t> colours;
    const double s = picture.scale();
    for (int y = static_cast<int>(rect.minY() * s); y < static_cast<int>(rect.maxY() * s); y += step)
        for (int x = static_cast<int>(rect.minX() * s); x < static_cast<int>(rect.maxX() * s); x += step) {
            const auto p = picture.pixel(x, y);
            colours.insert(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
        }
    return colours.size();
}

// How many of the picture's pixels inside `rect` (points) show `colour`, give or take `tolerance`.
inline size_t pixelsOfColour(const platform::graphics::Image& picture, const platform::graphics::Rect& rect,
                             const platform::graphics::Color& colour, int tolerance = 24) {
    const int want[3] = {static_cast<int>(std::lround(colour.r() * 255)),
                         static_cast<int>(std::lround(colour.g() * 255)),
                         static_cast<int>(std::lround(colour.b() * 255))};
    size_t count = 0;
    const double s = picture.scale();
    for (int y = static_cast<int>(rect.minY() * s); y < static_cast<int>(rect.maxY() * s); ++y)
        for (int x = static_cast<int>(rect.minX() * s); x < static_cast<int>(rect.maxX() * s); ++x) {
            const auto p = picture.straightPixel(x, y);
            count += std::abs(p[0] - want[0]) <= tolerance && std::abs(p[1] - want[1]) <= tolerance &&
                     std::abs(p[2] - want[2]) <= tolerance;
        }
    return count;
}

// The largest difference in any colour channel between the picture's pixels inside `a` and those at the
// same place inside `b` (points; `b` as large as `a`): two areas that show the same drawing give next to
// none.
inline int largestDifference(const platform::graphics::Image& picture, const platform::graphics::Rect& a,
                             const platform::graphics::Rect& b) {
    const double s = picture.scale();
    int largest = 0;
    for (int y = 0; y < static_cast<int>(a.height() * s); ++y)
        for (int x = 0; x < static_cast<int>(a.width() * s); ++x) {
            const auto p = picture.straightPixel(static_cast<int>(a.minX() * s) + x, static_cast<int>(a.minY() * s) + y);
            const auto q = picture.straightPixel(static_cast<int>(b.minX() * s) + x, static_cast<int>(b.minY() * s) + y);
            for (size_t c = 0; c < 3; ++c) largest = std::max(largest, std::abs(p[c] - q[c]));
        }
    return largest;
}

// The view's frame in its window's coordinates.
inline platform::graphics::Rect frameInWindow(const platform::ui::View& view) {
    return view.convertRectTo(view.bounds(), nullptr);
}

// The view is on screen, not hidden, and lies wholly inside `area` (window coordinates).
inline ::testing::AssertionResult liesInside(const platform::ui::View& view,
                                             const platform::graphics::Rect& area) {
    const auto frame = frameInWindow(view);
    if (view.isHidden()) return ::testing::AssertionFailure() << "the view is hidden";
    if (!area.contains(frame))
        return ::testing::AssertionFailure() << frame.toString() << " reaches outside " << area.toString();
    return ::testing::AssertionSuccess();
}

// The label draws all of its text: its lines, put together, are the text (nothing cut off or left out).
inline ::testing::AssertionResult showsWholeText(const platform::ui::Label& label) {
    auto squeezed = [](const std::string& s) {
        std::string out;
        for (char c : s)
            if (!std::isspace(static_cast<unsigned char>(c))) out += c;
        return out;
    };
    std::string shown;
    for (const auto& line : label.displayedLines()) shown += line;
    if (label.text().empty()) return ::testing::AssertionFailure() << "the label has no text";
    if (squeezed(shown) != squeezed(label.text()))
        return ::testing::AssertionFailure() << "\"" << label.text() << "\" is drawn as \"" << shown << "\"";
    return ::testing::AssertionSuccess();
}

// Every shown label with text under `root` (itself included) draws its whole text inside `area`
// (window coordinates); `count`, when given, is how many there were.
inline ::testing::AssertionResult labelsShownWhole(const platform::ui::View& root,
                                                   const platform::graphics::Rect& area,
                                                   size_t* count = nullptr) {
    if (root.isHidden()) return ::testing::AssertionSuccess();
    if (const auto* label = dynamic_cast<const platform::ui::Label*>(&root);
        label && !label->text().empty()) {
        if (count) ++*count;
        if (auto whole = showsWholeText(*label); !whole) return whole;
        if (!area.contains(frameInWindow(*label)))
            return ::testing::AssertionFailure()
                   << "\"" << label->text() << "\" reaches outside " << area.toString();
    }
    for (const auto& sub : root.subviews())
        if (auto result = labelsShownWhole(*sub, area, count); !result) return result;
    return ::testing::AssertionSuccess();
}

// A dialog as a person reads it in the picture: its light box inside the window, the message and every
// button's title whole inside the box.
inline ::testing::AssertionResult showsAlertWhole(const platform::graphics::Image& picture,
                                                  const platform::ui::AlertView& alert) {
    const auto box = alert.convertRectTo(alert.boxFrame(), nullptr);
    const auto* window = alert.window();
    if (!window || !alert.isVisible()) return ::testing::AssertionFailure() << "the dialog is not up";
    if (!window->bounds().contains(box))
        return ::testing::AssertionFailure() << "the box reaches off the screen";
    if (auto lit =
            showsColour(picture, {box.minX() + 4, box.minY() + 4}, platform::graphics::Color::white(0.97, 1));
        !lit)
        return lit << " (the box)";
    bool message = alert.message().empty();
    for (const auto& view : alert.subviews()) {
        auto label = std::dynamic_pointer_cast<platform::ui::Label>(view);
        if (!label || label->text() != alert.message() || message) continue;
        message = true;
        if (auto whole = showsWholeText(*label); !whole) return whole;
        if (!box.contains(frameInWindow(*label)))
            return ::testing::AssertionFailure() << "the message leaves the box";
        if (coloursIn(picture, frameInWindow(*label)) < 4)
            return ::testing::AssertionFailure() << "the message is not drawn";
    }
    if (!message) return ::testing::AssertionFailure() << "no label shows \"" << alert.message() << "\"";
    if (alert.buttons().size() != static_cast<size_t>(alert.numberOfButtons()))
        return ::testing::AssertionFailure() << "the buttons are not laid out";
    for (const auto& button : alert.buttons()) {
        if (!box.contains(frameInWindow(*button)))
            return ::testing::AssertionFailure() << "a button leaves the box";
        if (auto whole = showsWholeText(*button->titleLabel()); !whole) return whole;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace kvtest
