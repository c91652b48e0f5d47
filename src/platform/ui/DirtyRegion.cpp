/*
 * Keeps the parts of a window that need redrawing as a list of rectangles clipped to the window
 * bounds. Added rectangles are merged with any they meet until the list has no overlaps. When the
 * list grows past its limit, the rectangles collapse into one bounding box. When they cover most
 * of the window, the whole window is marked instead. A bounds change marks everything, and clear
 * resets the region after a draw.
 */
#include "platform/ui/DirtyRegion.h"

#include <cmath>

namespace platform::ui {

namespace {
double area(const graphics::Rect& r) { return r.width() * r.height(); }
bool finite(const graphics::Rect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}
// Past this share of the window, drawing the whole window costs about the same and is simpler.
constexpr double kWholeShare = 0.75;
}  // namespace

void DirtyRegion::setBounds(const graphics::Rect& bounds) {
    // Only an actual change of bounds marks the whole window dirty.
    if (bounds == bounds_) return;
    bounds_ = bounds;
    addAll();
}

void DirtyRegion::addAll() {
    whole_ = true;
    rects_.clear();
}

void DirtyRegion::clear() {
    whole_ = false;
    rects_.clear();
}

void DirtyRegion::add(const graphics::Rect& rect) {
    if (whole_ || rect.isNull()) return;
    // A rectangle with an infinite or NaN edge cannot be clipped meaningfully, so the whole window
    // is marked instead.
    if (!finite(rect)) {
        addAll();
        return;
    }
    graphics::Rect r = rect.standardized().intersection(bounds_);
    if (r.isEmpty()) return;
    // Merge with every rectangle it touches, until it touches none: overlapping parts are drawn once.
    for (bool merged = true; merged;) {
        merged = false;
        for (auto it = rects_.begin(); it != rects_.end(); ++it) {
            // A rectangle already inside a kept one adds nothing. Each union may reach further
            // rectangles, so the scan restarts after every merge.
            if (it->contains(r)) return;
            if (it->intersects(r)) {
                r = r.unionWith(*it);
                rects_.erase(it);
                merged = true;
                break;
            }
        }
    }
    rects_.push_back(r);
    if (rects_.size() > kMaxRects) {
        graphics::Rect box = boundingBox();
        // Collapsing to one bounding box bounds the list size at the cost of redrawing the gaps
        // between rectangles.
        rects_.assign(1, box);
    }
    double covered = 0;
    for (const auto& each : rects_) covered += area(each);
    // The kept rectangles do not overlap, so the sum counts each area once: in a 100 by 100
    // window, 7500 or more marks the whole window.
    if (covered >= kWholeShare * area(bounds_)) addAll();
}

std::vector<graphics::Rect> DirtyRegion::rects() const {
    // An empty window yields no rectangles even when the whole window is marked.
    if (whole_) return bounds_.isEmpty() ? std::vector<graphics::Rect>{} : std::vector<graphics::Rect>{bounds_};
    return rects_;
}

graphics::Rect DirtyRegion::boundingBox() const {
    if (whole_) return bounds_;
    graphics::Rect box = graphics::Rect::null();
    for (const auto& r : rects_) box = box.unionWith(r);
    return box;
}

}  // namespace platform::ui
