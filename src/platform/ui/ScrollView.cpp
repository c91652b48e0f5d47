/*
 * Scrolls content by moving this view's own bounds origin, so the content offset is the bounds
 * origin and changing it shifts every subview. A pan recognizer is made lazily, on first access or
 * when the view joins a superview. PanGate decides whether that pan may begin, and handlePan turns
 * the finger's window translation into an offset measured from where the drag started. On release,
 * the velocity projects a resting point, or paging picks a page, and settle animates there while
 * decelerating_ is set. The delegate hears each real offset change, and also hears when a drag or
 * an animation begins or ends.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
// Lets the pan begin only when the content can move.
struct PanGate : GestureRecognizerDelegate {
    // Back pointer to the scroll view that creates this gate and keeps it in panGate_.
    ScrollView* owner;
    explicit PanGate(ScrollView* o) : owner(o) {}
    bool gestureRecognizerShouldBegin(GestureRecognizer&) override {
        const Point min = owner->minimumOffset();
        const Point max = owner->maximumOffset();
        // Content 320×400 in a 320×480 view with no insets gives max equal to min on both axes, so
        // the pan is refused unless an always-bounce flag is set, and the touches stay with the
        // content.
        return owner->isScrollEnabled() && (max.x > min.x || max.y > min.y || owner->alwaysBounceVertical() ||
                                            owner->alwaysBounceHorizontal());
    }
};
}  // namespace

// Clipping keeps content scrolled outside the bounds from drawing outside the view.
ScrollView::ScrollView() { setClipsToBounds(true); }

ScrollView::ScrollView(const Rect& frame) : View(frame) { setClipsToBounds(true); }

// Built once; later calls return the same recognizer, which calls handlePan on this view.
const std::shared_ptr<PanGestureRecognizer>& ScrollView::panGestureRecognizer() {
    if (!pan_) {
        pan_ = std::make_shared<PanGestureRecognizer>();
        panGate_ = std::make_shared<PanGate>(this);
        pan_->setDelegate(panGate_);
        pan_->addTarget([this](GestureRecognizer& g) { handlePan(static_cast<PanGestureRecognizer&>(g)); });
        // Carries over a setScrollEnabled made before the recognizer existed.
        pan_->setEnabled(scrollEnabled_);
        addGestureRecognizer(pan_);
    }
    return pan_;
}

// Joining a superview is what installs the pan.
void ScrollView::didMoveToSuperview() { panGestureRecognizer(); }

void ScrollView::setScrollEnabled(bool enabled) {
    scrollEnabled_ = enabled;
    // Before the recognizer exists only the flag is stored, and creation reads it.
    if (pan_) pan_->setEnabled(enabled);
}

void ScrollView::setContentSize(const Size& size) {
    contentSize_ = size;
    // Only layout is requested; the current offset is left as it is.
    setNeedsLayout();
}

// A top inset of 64 lets the offset rest at y = -64, which shows the content's top 64 points below
// the view's top.
Point ScrollView::minimumOffset() const { return {-inset_.left, -inset_.top}; }

Point ScrollView::maximumOffset() const {
    const Size b = bounds().size;
    const Point min = minimumOffset();
    // Content height 1000, bottom inset 20 and bounds height 480 give 540. Content of 300 gives
    // -160, which is raised to the minimum, so the maximum never falls below the minimum as
    // std::clamp requires.
    return {std::max(min.x, contentSize_.width + inset_.right - b.width),
            std::max(min.y, contentSize_.height + inset_.bottom - b.height)};
}

// The always-bounce flags make an axis draggable even when the content fits, which matches
// PanGate.
bool ScrollView::canScrollHorizontally() const { return maximumOffset().x > minimumOffset().x || alwaysHorizontal_; }
bool ScrollView::canScrollVertically() const { return maximumOffset().y > minimumOffset().y || alwaysVertical_; }

Point ScrollView::clamp(const Point& p) const {
    const Point min = minimumOffset();
    const Point max = maximumOffset();
    return {std::clamp(p.x, min.x, max.x), std::clamp(p.y, min.y, max.y)};
}

void ScrollView::setContentInset(const EdgeInsets& inset) {
    // Read before inset_ changes, because minimumOffset depends on it.
    const Point oldMin = minimumOffset();
    const Point offset = contentOffset();
    inset_ = inset;
    Point next = offset;
    // Only an axis resting exactly at the old edge follows it. With an offset of y -64, an old top
    // inset of 64 and a new one of 0, the offset moves to 0; an offset of 100 stays put.
    if (offset.x == oldMin.x) next.x = minimumOffset().x;
    if (offset.y == oldMin.y) next.y = minimumOffset().y;
    if (next != offset) setOffsetNotifying(next);
    setNeedsLayout();
}

void ScrollView::boundsSizeDidChange(const Size&) { setNeedsLayout(); }

void ScrollView::setOffsetNotifying(const Point& offset) {
    // An equal offset sends nothing, so a repeated value during a drag stays quiet.
    if (offset == contentOffset()) return;
    setBounds({offset, bounds().size});
    if (auto d = scrollDelegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffset(const Point& offset, bool animated) {
    // Removes running animations first, so an earlier settle does not go on moving the bounds.
    removeAllAnimations();
    if (!animated) {
        // There is no clamping here, so offsets past the edges are accepted.
        setOffsetNotifying(offset);
        return;
    }
    // Animated moves take 0.3 s and end with scrollViewDidEndScrollingAnimation rather than
    // didEndDecelerating.
    settle(offset, 0.3, false);
}

void ScrollView::settle(const Point& target, double duration, bool deceleration) {
    // The completion holds the view only weakly; if the view is gone, no callback is sent.
    auto weak = std::weak_ptr<View>(weak_from_this());
    decelerating_ = deceleration;
    const Point from = contentOffset();
    animate(duration, 0, {AnimationCurve::EaseOut, true}, [&] { setBounds({target, bounds().size}); },
            [weak, deceleration](bool) {
                auto self = std::static_pointer_cast<ScrollView>(weak.lock());
                if (!self) return;
                self->decelerating_ = false;
                auto d = self->scrollDelegate();
                if (!d) return;
                if (deceleration) {
                    d->scrollViewDidEndDecelerating(*self);
                } else {
                    d->scrollViewDidEndScrollingAnimation(*self);
                }
            });
    // A single didScroll covers the whole animation, sent once the bounds already hold the target,
    // and none is sent when the view is already there.
    if (from != target)
        if (auto d = scrollDelegate()) d->scrollViewDidScroll(*this);
}

Point ScrollView::windowVectorInOwnAxes(const Point& vector) const {
    // The difference of two converted points drops the offset and keeps only the turn and scale.
    return convertPointFrom(vector, nullptr) - convertPointFrom({0, 0}, nullptr);
}

void ScrollView::handlePan(PanGestureRecognizer& pan) {
    const Point t = pan.translationInView(this);
    switch (pan.state()) {
    case GestureState::Began: {
        // Stops any settle in progress and clears the decelerating flag before the drag takes
        // over.
        removeAllAnimations();
        decelerating_ = false;
        dragging_ = true;
        // Each Changed step, and the paging on release, is measured from this offset.
        dragStart_ = contentOffset();
        if (auto d = scrollDelegate()) d->scrollViewWillBeginDragging(*this);
        // Falls into Changed so the first recognized movement is applied at once.
        [[fallthrough]];
    }
    case GestureState::Changed: {
        // Translation is in this view's coordinates, which move with the offset: use the window's, turned
        // into this view's axes so that a turned scroll view scrolls along its own axis.
        const Point tw = windowVectorInOwnAxes(pan.translationInView(nullptr));
        // Moving the finger down gives a positive translation and must lower the offset, hence the
        // subtraction. An axis that cannot scroll stays at its start.
        Point wanted{canScrollHorizontally() ? dragStart_.x - tw.x : dragStart_.x,
                     canScrollVertically() ? dragStart_.y - tw.y : dragStart_.y};
        const Point limited = clamp(wanted);
        if (bounces_) {
            // Bounce halves the overshoot: with a maximum y of 540 and a wanted y of 600, limited
            // is 540 and the offset becomes 570.
            wanted = {limited.x + (wanted.x - limited.x) / 2, limited.y + (wanted.y - limited.y) / 2};
        } else {
            wanted = limited;
        }
        setOffsetNotifying(wanted);
        break;
    }
    case GestureState::Ended:
    case GestureState::Cancelled: {
        (void)t;
        // Cleared before the delegate is told, so isDragging() already reads false there.
        dragging_ = false;
        const Point v = windowVectorInOwnAxes(pan.velocityInView(nullptr));
        Point target = contentOffset();
        if (paging_) {
            const Size page = bounds().size;
            auto snap = [](double offset, double start, double size, double velocity) {
                // A page size of zero or less leaves the offset unchanged and avoids dividing by
                // zero.
                if (size <= 0) return offset;
                // The page is picked next to the page where the drag began. With pages 320 wide
                // and a start of 640 (index 2), a release at 820 passes 800, so the index becomes
                // 3 and the target 960.
                double index = std::round(start / size);
                // The forward test runs first, so a drag more than half a page forward wins over a
                // backward flick.
                if (velocity < -200 || offset > start + size / 2) index += 1;
                else if (velocity > 200 || offset < start - size / 2) index -= 1;
                return index * size;
            };
            target = {canScrollHorizontally() ? snap(target.x, dragStart_.x, page.width, v.x) : target.x,
                      canScrollVertically() ? snap(target.y, dragStart_.y, page.height, v.y) : target.y};
        } else if (pan.state() == GestureState::Ended) {
            // A velocity of -1000 in y times 0.35 adds 350 to the offset.
            target = {target.x - v.x * kDecelerationTime, target.y - v.y * kDecelerationTime};
            if (!canScrollHorizontally()) target.x = contentOffset().x;
            if (!canScrollVertically()) target.y = contentOffset().y;
        }
        // This clamp is what springs a bounced overshoot back to the edge.
        target = clamp(target);
        // Moves shorter than half a point are not animated, and decelerating_ stays false.
        const bool decelerate = std::hypot(target.x - contentOffset().x, target.y - contentOffset().y) > 0.5;
        if (auto d = scrollDelegate()) d->scrollViewDidEndDragging(*this, decelerate);
        if (decelerate) settle(target, kDecelerationTime, true);
        break;
    }
    default: break;
    }
}

}  // namespace platform::ui
