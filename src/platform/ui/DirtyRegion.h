#pragma once

#include <vector>

#include "platform/graphics/Geometry.h"

namespace platform::ui {

// The parts of a window that must be drawn again, in window points: a few rectangles that grow by
// merging, or the whole window. Kept small on purpose: beyond a handful of rectangles, or once the
// rectangles cover most of the window, it becomes their bounding box or the whole window.
class DirtyRegion {
public:
    static constexpr size_t kMaxRects = 8;

    explicit DirtyRegion(const graphics::Rect& bounds = {}) : bounds_(bounds) {}

    // The window's bounds: what "whole" means. A change of bounds makes the whole window dirty.
    void setBounds(const graphics::Rect& bounds);
    const graphics::Rect& bounds() const { return bounds_; }

    // Adds a rectangle, clipped to the bounds. An empty or null one adds nothing; one that is not a
    // number makes the whole window dirty, as nothing better is known.
    void add(const graphics::Rect& rect);
    void addAll();
    void clear();

    bool isEmpty() const { return !whole_ && rects_.empty(); }
    bool isWhole() const { return whole_; }
    // The rectangles to draw: the bounds when whole; disjoint or not, never more than kMaxRects.
    std::vector<graphics::Rect> rects() const;
    // What the rectangles cover, as one box (null when empty).
    graphics::Rect boundingBox() const;

private:
    graphics::Rect bounds_;
    bool whole_ = false;
    std::vector<graphics::Rect> rects_;
};

}  // namespace platform::ui
