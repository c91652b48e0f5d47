/*
 * Implements views as a tree of subviews held by shared pointers, with raw back-pointers to the
 * superview and window, and geometry stored as center, bounds and transform from which the frame
 * is derived. Each animatable setter hands its old and new values to noteChange(), which inside an
 * animate() block records an Anim whose presentation value is interpolated from UIClock time, and
 * outside one drops any running animation of that property. The animations of one block share an
 * AnimationGroup whose completion runs once, when its timer fires or when its last animation is
 * removed. Setters also report the area the view covers in its window before and after a change,
 * so the window can mark both for redrawing.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/ImageContext.h"
#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/UIClock.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

// One animation block: its completion runs once every animation it started has ended.
struct AnimationGroup {
    std::function<void(bool)> completion;
    std::vector<std::weak_ptr<View>> views;
    // Animations of this group still on their views; reaching zero through removeAnimation() ends
    // the group early.
    int live = 0;
    // Set once any animation of the group is removed before its timer fires; the completion then
    // hears false.
    bool interrupted = false;
    // Guards finish(), which can be reached both from the timer and from the last removal.
    bool done = false;
    // The UIClock id of the timer that ends the group; 0 while none is scheduled.
    uint64_t timer = 0;

    // Ends the group: drops what is left of its animations and runs the completion (later, on the
    // main run loop, as the platform does).
    static void finish(const std::shared_ptr<AnimationGroup>& group, bool async) {
        if (group->done) return;
        group->done = true;
        UIClock::cancel(group->timer);
        // Freed views are skipped; a view listed once per animated property just finds nothing
        // left after the first pass.
        for (const auto& weak : group->views) {
            if (auto view = weak.lock())
                std::erase_if(view->animations_, [&](const View::Anim& a) { return a.group == group; });
        }
        if (!group->completion) return;
        // Moved out so that the callback runs at most once.
        auto completion = std::move(group->completion);
        const bool finished = !group->interrupted;
        // Asynchronous from animate() and removeAnimation(); synchronous from the timer, which
        // already runs as its own task on the main run loop.
        if (async)
            foundation::RunLoop::main().async([completion, finished] { completion(finished); });
        else
            completion(finished);
    }
};

namespace {

// One entry per animate() or performWithoutAnimation() call in progress; nested blocks push onto
// the stack and setters read only the top.
struct AnimationContext {
    double duration;
    double delay;
    AnimationOptions options;
    std::shared_ptr<AnimationGroup> group;
    // Set by performWithoutAnimation(): changes inside it apply at once and drop running
    // animations, even within an outer animate() block.
    bool disabled;
};

std::vector<AnimationContext>& contexts() {
    static std::vector<AnimationContext> stack;  // main thread only
    return stack;
}

double ease(AnimationCurve curve, double t) {
    switch (curve) {
    case AnimationCurve::Linear: return t;
    case AnimationCurve::EaseIn: return t * t;
    case AnimationCurve::EaseOut: return 1 - (1 - t) * (1 - t);
    case AnimationCurve::EaseInOut: return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    }
    return t;
}

// The bounds size that the transform maps onto a frame of size s; under a scale of 2 a 100×50
// frame gives 50×25 bounds.
Size sizeThroughInverse(const AffineTransform& t, const Size& s) {
    const Rect r = t.inverted().apply(Rect{0, 0, s.width, s.height});
    return {r.size.width, r.size.height};
}

}  // namespace

View::View() = default;

View::View(const Rect& frame) { setFrame(frame); }

View::~View() {
    // Freed before their end: cut short, so their completions hear finished = NO.
    removeAllAnimations();
    for (auto& sub : subviews_) {
        // Subviews may still be owned elsewhere; clearing their back-pointers keeps them from
        // reaching this freed view.
        sub->superview_ = nullptr;
        sub->clearWindow();
    }
    // A recognizer may still be in a gesture (held by the window and its touches): take it out, or the
    // rest of the gesture would reach actions that point at this freed view.
    for (auto& rec : recognizers_) {
        if (rec->window_) rec->window_->recognizerRemoved(rec.get());
        rec->view_.reset();
        rec->doReset();
    }
}

void View::clearWindow() {
    if (!window_) return;
    window_ = nullptr;
    for (auto& sub : subviews_) sub->clearWindow();
}

Rect View::frame() const {
    // The bounds rectangle is placed around the origin so the transform turns about the center;
    // bounds 100×40 with center (60, 30) and no transform give the frame (10, 10, 100, 40).
    const Rect local{-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width, bounds_.size.height};
    if (transform_.isIdentity()) return local.offsetBy(center_.x, center_.y);
    return transform_.apply(local).offsetBy(center_.x, center_.y);
}

void View::setFrame(const Rect& f) {
    const Rect frame = f.standardized();
    // Under a transform the bounds take the size the transform maps onto the requested frame size;
    // the center moves to the frame's center either way.
    const Size size = transform_.isIdentity() ? frame.size : sizeThroughInverse(transform_, frame.size);
    setCenter(frame.center());
    setBounds({bounds_.origin, size});
}

void View::setBounds(const Rect& b) {
    const Rect old = bounds_;
    // Negative sizes are stored as their absolute values; the origin is kept as given.
    const Rect nb{b.origin, {std::fabs(b.size.width), std::fabs(b.size.height)}};
    if (nb == old) return;
    noteDisplayExtent();  // what the content covered before it moved or resized
    // Origin and size animate as separate properties, so an animation of one keeps running when
    // only the other changes.
    if (nb.origin != old.origin) {
        const double from[2] = {old.origin.x, old.origin.y};
        const double to[2] = {nb.origin.x, nb.origin.y};
        noteChange(Prop::BoundsOrigin, from, to, 2);
    }
    if (nb.size != old.size) {
        const double from[2] = {old.size.width, old.size.height};
        const double to[2] = {nb.size.width, nb.size.height};
        noteChange(Prop::BoundsSize, from, to, 2);
    }
    setBoundsInternal(nb);
}

void View::setBoundsInternal(const Rect& b) {
    const Size oldSize = bounds_.size;
    bounds_ = b;
    // A size change first resizes autoresizing subviews against the old size, then lets subclasses
    // react, then asks for layout and drawing.
    if (oldSize != b.size) {
        autoresizeSubviews(oldSize);
        boundsSizeDidChange(oldSize);
        setNeedsLayout();
        setNeedsDisplay();
    } else {
        setNeedsLayout();  // the scroll offset changed: scroll views lay out their content
        setNeedsDisplay();
    }
}

void View::autoresizeSubviews(const Size& old) {
    // An old size of zero or less gives no proportions to work from, so subviews stay as they are,
    // for example when a view grows from 0×0.
    if (!autoresizesSubviews_ || old.width <= 0 || old.height <= 0) return;
    const double dw = bounds_.size.width - old.width;
    const double dh = bounds_.size.height - old.height;
    for (auto& sub : subviews_) {
        const unsigned m = sub->autoresizing_;
        if (m == kAutoresizeNone) continue;
        Rect f = sub->frame();
        // Splits delta among the flexible parts in proportion to their current lengths, or evenly
        // when those sum to zero or less; delta 30 with a flexible left margin of 10 and width of
        // 20 gives 10 and 20.
        auto distribute = [](double delta, bool a, bool b, bool c, double pa, double pb, double pc, double out[3]) {
            out[0] = out[1] = out[2] = 0;
            const double sum = (a ? pa : 0) + (b ? pb : 0) + (c ? pc : 0);
            const int count = int(a) + int(b) + int(c);
            if (count == 0) return;
            if (sum > 0) {
                if (a) out[0] = delta * pa / sum;
                if (b) out[1] = delta * pb / sum;
                if (c) out[2] = delta * pc / sum;
            } else {
                if (a) out[0] = delta / count;
                if (b) out[1] = delta / count;
                if (c) out[2] = delta / count;
            }
        };
        double h[3], v[3];
        // The right margin is measured against the old width; only the left margin and the size
        // are applied below, and the right margin takes what remains.
        distribute(dw, m & kFlexibleLeftMargin, m & kFlexibleWidth, m & kFlexibleRightMargin, f.origin.x,
                   f.size.width, old.width - f.maxX(), h);
        distribute(dh, m & kFlexibleTopMargin, m & kFlexibleHeight, m & kFlexibleBottomMargin, f.origin.y,
                   f.size.height, old.height - f.maxY(), v);
        f.origin.x += h[0];
        // A shrinking superview never drives a subview's size below zero.
        f.size.width = std::max(0.0, f.size.width + h[1]);
        f.origin.y += v[0];
        f.size.height = std::max(0.0, f.size.height + v[1]);
        sub->setFrame(f);
    }
}

void View::setCenter(const Point& c) {
    if (c == center_) return;
    noteDisplayExtent();  // the place it leaves
    const double from[2] = {center_.x, center_.y};
    const double to[2] = {c.x, c.y};
    noteChange(Prop::Center, from, to, 2);
    center_ = c;
    // And the place it comes to.
    noteDisplayExtent();
}

void View::setTransform(const AffineTransform& t) {
    if (t == transform_) return;
    noteDisplayExtent();
    const double from[6] = {transform_.a, transform_.b, transform_.c, transform_.d, transform_.tx, transform_.ty};
    const double to[6] = {t.a, t.b, t.c, t.d, t.tx, t.ty};
    noteChange(Prop::Transform, from, to, 6);
    transform_ = t;
    setNeedsDisplay();
}

void View::setAlpha(double a) {
    a = std::clamp(a, 0.0, 1.0);
    if (a == alpha_) return;
    noteChange(Prop::Alpha, &alpha_, &a, 1);
    alpha_ = a;
    setNeedsDisplay();
}

void View::setHidden(bool hidden) {
    if (hidden == hidden_) return;
    hidden_ = hidden;
    // A hidden view makes its tree give up first responder.
    if (hidden) endEditing();
    setNeedsDisplay();
}

void View::setBackgroundColor(const Color& color) {
    if (color == background_) return;
    // Pattern colors have no components to interpolate, so a change to or from one applies at once
    // and drops any running background animation.
    if (!color.isPattern() && !background_.isPattern()) {
        const double from[4] = {background_.r(), background_.g(), background_.b(), background_.a()};
        const double to[4] = {color.r(), color.g(), color.b(), color.a()};
        noteChange(Prop::Background, from, to, 4);
    } else {
        removeAnimation(Prop::Background);
    }
    background_ = color;
    setNeedsDisplay();
}

void View::setClipsToBounds(bool clips) {
    clips_ = clips;
    setNeedsDisplay();
}

void View::setContentMode(ContentMode mode) {
    contentMode_ = mode;
    setNeedsDisplay();
}

std::shared_ptr<View> View::viewWithTag(long tag) {
    // This view first, then each subview's tree in the order of subviews_; the first match is
    // returned.
    if (tag_ == tag) return shared_from_this();
    for (auto& sub : subviews_)
        if (auto found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

// Hierarchy

std::shared_ptr<View> View::superview() const {
    // superview_ is a raw pointer; locking its weak self gives null when no shared pointer owns
    // the superview.
    return superview_ ? superview_->weak_from_this().lock() : nullptr;
}

void View::addSubview(const std::shared_ptr<View>& view) { attachSubview(view, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) { attachSubview(view, index); }

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == sibling; });
    if (it == subviews_.end()) {
        addSubview(view);
        return;
    }
    size_t index = static_cast<size_t>(it - subviews_.begin());
    // Taking the view out of this superview first moves the sibling down by one.
    auto self = std::find(subviews_.begin(), subviews_.end(), view);
    // For [A, view, sibling] the sibling's index 2 becomes 1 once view is taken out, so view lands
    // right before it.
    if (self != subviews_.end() && self < it) --index;
    attachSubview(view, index);
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == sibling; });
    if (it == subviews_.end()) {
        addSubview(view);
        return;
    }
    // One past the sibling puts the view above it: later subviews are hit-tested first.
    size_t index = static_cast<size_t>(it - subviews_.begin()) + 1;
    auto self = std::find(subviews_.begin(), subviews_.end(), view);
    if (self != subviews_.end() && self < it) --index;
    attachSubview(view, index);
}

void View::bringSubviewToFront(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == view; });
    if (it == subviews_.end()) return;
    auto moved = *it;
    // Moves the view to the end, the front, keeping the others' order.
    std::rotate(it, it + 1, subviews_.end());
    moved->setNeedsDisplay();
}

void View::sendSubviewToBack(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == view; });
    if (it == subviews_.end()) return;
    auto moved = *it;
    // Moves the view to index 0, the back, keeping the others' order.
    std::rotate(subviews_.begin(), it, it + 1);
    moved->setNeedsDisplay();
}

void View::attachSubview(const std::shared_ptr<View>& view, size_t index) {
    // Adding this view itself or one of its ancestors would make a cycle, so such calls do
    // nothing.
    if (!view || view.get() == this || isDescendantOf(view.get())) return;
    // Already here: it only changes its place among its siblings.
    if (view->superview_ == this) {
        std::erase(subviews_, view);
        // The index counts after the view was taken out; an index past the end appends.
        subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), view);
        view->setNeedsDisplay();
        return;
    }
    auto keep = view;  // alive while it changes hands
    auto keepOld = view->superview();  // and its old superview too, when something owns that
    view->noteDisplayExtent();  // the place it leaves in its old window
    Window* oldWindow = view->window_;
    Window* newWindow = window();
    // The will-move hooks run while the view still sits in its old superview and window; the
    // did-move hooks run after both are updated.
    view->willMoveToSuperview(this);
    if (oldWindow != newWindow) view->willMoveToWindow(newWindow);
    if (View* old = view->superview_) std::erase(old->subviews_, view);
    subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), view);
    view->superview_ = this;
    if (oldWindow != newWindow) view->propagateWindow(oldWindow, newWindow);
    view->didMoveToSuperview();
    view->setNeedsLayout();
    view->setNeedsDisplay();
}

void View::removeFromSuperview() {
    View* old = superview_;
    if (!old) return;
    // Both alive for the call: this view (its superview held it) and the superview, when owned.
    auto keep = weak_from_this().lock();
    auto keepOld = superview();
    Window* oldWindow = window_;
    noteDisplayExtent();
    willMoveToSuperview(nullptr);
    if (oldWindow) willMoveToWindow(nullptr);
    // Matched by address: the superview's list holds the shared pointer.
    std::erase_if(old->subviews_, [this](const auto& sub) { return sub.get() == this; });
    superview_ = nullptr;
    if (oldWindow) propagateWindow(oldWindow, nullptr);
    // What left the screen stops moving: its animations and those of its subviews end here, unfinished.
    removeAnimationsInTree();
    didMoveToSuperview();
}

void View::removeAnimationsInTree() {
    removeAllAnimations();
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) sub->removeAnimationsInTree();
}

void View::propagateWindow(Window* oldWindow, Window* newWindow) {
    // On leaving a window, first responder is given up and the window told while window_ still
    // points to it.
    if (oldWindow && !newWindow) {
        if (isFirstResponder()) resignFirstResponder();
        oldWindow->viewWillLeave(this);
    }
    window_ = newWindow;
    // Walks a copy, so hooks that change subviews_ do not upset the loop.
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) {
        sub->willMoveToWindow(newWindow);
        sub->propagateWindow(oldWindow, newWindow);
    }
    didMoveToWindow();
    // A layout request made off-window could not schedule a pass, so it is scheduled on arrival.
    if (newWindow && needsLayout_) newWindow->scheduleLayoutPass();
}

bool View::isDescendantOf(const View* view) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == view) return true;
    return false;
}

Window* View::window() const { return window_; }

// Coordinates

AffineTransform View::toParent() const {
    // Moves the bounds center to the origin, applies the transform there, then moves to center_ in
    // the parent: the bounds center lands exactly on center_.
    const AffineTransform toCenter =
        AffineTransform::translation(-bounds_.origin.x - bounds_.size.width / 2, -bounds_.origin.y - bounds_.size.height / 2);
    return toCenter.concat(transform_).concat(AffineTransform::translation(center_.x, center_.y));
}

Point View::convertPointTo(const Point& point, const View* view) const {
    return convertRectTo(Rect{point, {0, 0}}, view).origin;
}

Point View::convertPointFrom(const Point& point, const View* view) const {
    return convertRectFrom(Rect{point, {0, 0}}, view).origin;
}

Rect View::convertRectTo(const Rect& rect, const View* view) const {
    // Up to the root from this view, then down from the root to the other view.
    AffineTransform up;
    const View* v = this;
    // This view's step applies first, then each ancestor's, giving the rectangle in its root's
    // coordinates.
    for (; v->superview_; v = v->superview_) up = up.concat(v->toParent());
    AffineTransform down;
    if (view) {
        const View* w = view;
        AffineTransform otherUp;
        for (; w->superview_; w = w->superview_) otherUp = otherUp.concat(w->toParent());
        // Null means the root's coordinates; otherwise the root's coordinates are mapped down into
        // the other view through the inverse of its own path up.
        down = otherUp.inverted();
    }
    const AffineTransform total = up.concat(down);
    // A zero-size rectangle is mapped as a point, so convertPoint gets the exact point rather than
    // a bounding box.
    if (rect.size == Size{0, 0}) return {total.apply(rect.origin), {0, 0}};
    return total.apply(rect);
}

Rect View::convertRectFrom(const Rect& rect, const View* view) const {
    if (view) return view->convertRectTo(rect, this);
    // From the root's coordinates.
    AffineTransform up;
    const View* v = this;
    for (; v->superview_; v = v->superview_) up = up.concat(v->toParent());
    const AffineTransform down = up.inverted();
    if (rect.size == Size{0, 0}) return {down.apply(rect.origin), {0, 0}};
    return down.apply(rect);
}

// Hit-testing

bool View::takesTouchesNow() const {
    const double now = UIClock::now();
    for (const Anim& a : animations_)
        if (!a.allowsInteraction && now < a.start + a.duration) return false;
    return true;
}

std::shared_ptr<View> View::hitTest(const Point& point, const TouchEvent* event) {
    // Nearly transparent views (alpha below 0.01) are not hit; this reads the model alpha, not the
    // animating one.
    if (hidden_ || !userInteraction_ || alpha_ < 0.01 || !takesTouchesNow()) return nullptr;
    if (!pointInside(point, event)) return nullptr;
    // Last subview first: the frontmost one that takes the point wins, and only a miss in every
    // subview returns this view.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const auto& sub = *it;
        const AffineTransform toSub = sub->toParent();
        if (!toSub.isInvertible()) continue;  // squashed to nothing: it covers no point
        const Point local = toSub.inverted().apply(point);
        if (auto hit = sub->hitTest(local, event)) return hit;
    }
    return shared_from_this();
}

bool View::pointInside(const Point& point, const TouchEvent*) const { return bounds_.contains(point); }

// Drawing

void View::draw(cairo_t*, const Rect&) {}

void View::drawBackground(cairo_t* cr, const Rect& bounds) {
    graphics::fillRect(cr, bounds, presentationBackgroundColor());
    if (ImagePtr image = contentImage()) Renderer::drawImage(cr, *image, bounds, contentMode_);
}

void View::setNeedsDisplay() {
    needsDisplay_ = true;
    noteDisplayExtent();
}

double View::nextTimedDisplay() const { return std::numeric_limits<double>::infinity(); }

void View::noteDisplayExtent() const {
    // Once the whole window is to be drawn, where this view lies no longer matters.
    if (!window_ || window_->dirtyRegion().isWhole()) return;
    window_->noteNeedsDisplay(displayExtentInWindow());
}

Rect View::drawnExtent() const {
    // A clipping view draws only within its bounds; otherwise each visible subview's extent, in
    // this view's coordinates, widens it.
    if (clips_) return bounds_;
    Rect extent = bounds_;
    for (const auto& sub : subviews_) {
        if (sub->hidden_) continue;
        extent = extent.unionWith(sub->toParent().apply(sub->drawnExtent()));
    }
    return extent;
}

Rect View::displayExtentInWindow() const {
    Rect extent = drawnExtent();
    const View* view = this;
    for (const View* parent = superview_; parent; parent = parent->superview_) {
        extent = view->toParent().apply(extent);
        // Each clipping ancestor cuts the extent down; once nothing is left the walk stops with
        // the empty rectangle.
        if (parent->clips_) extent = extent.intersection(parent->bounds_);
        if (extent.isNull()) return extent;
        view = parent;
    }
    return extent;
}

Image View::snapshot(double scale) const {
    if (scale <= 0) scale = Application::shared().screenScale();
    return Renderer::renderView(*this, scale);
}

// Layout

void View::setNeedsLayout() {
    needsLayout_ = true;
    // Off-window views only set the flag; propagateWindow() schedules the pass when they arrive.
    if (window_) window_->scheduleLayoutPass();
}

void View::layoutIfNeeded() {
    // The flag clears before layoutSubviews(), so a setNeedsLayout() from inside it asks for
    // another pass instead of being lost.
    if (needsLayout_) {
        needsLayout_ = false;
        if (controller_) controller_->viewWillLayoutSubviews();
        layoutSubviews();
        if (controller_) controller_->viewDidLayoutSubviews();
    }
    // Subviews lay out after their superview, so they see the frames it just set, and a copy is
    // walked in case layout changes the list.
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) sub->layoutIfNeeded();
}

Size View::sizeThatFits(const Size&) const { return bounds_.size; }

void View::sizeToFit() {
    const Size s = sizeThatFits(bounds_.size);
    const Rect f = frame();
    // Keeps the frame's origin.
    setFrame({f.origin, s});
}

// Gestures and responders

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // A recognizer belongs to one view: it is taken from its old view first, which also resets it.
    if (auto old = recognizer->view(); old && old.get() != this) old->removeGestureRecognizer(recognizer.get());
    if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) != recognizers_.end()) return;
    recognizers_.push_back(recognizer);
    recognizer->view_ = weak_from_this();
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](const auto& r) { return r.get() == recognizer; });
    if (it == recognizers_.end()) return;
    // Held so that the recognizer outlives its erasure while the window and reset still use it.
    auto keep = *it;
    recognizers_.erase(it);
    if (keep->window_) keep->window_->recognizerRemoved(keep.get());
    keep->view_.reset();
    keep->doReset();
}

Responder* View::nextResponder() const {
    // The controller, when set, stands between the view and its superview in the responder chain.
    if (controller_) return controller_;
    return superview_;
}

bool View::becomeFirstResponder() {
    if (!window_) return false;
    return Responder::becomeFirstResponder();
}

bool View::endEditing() {
    Responder* current = Responder::currentFirstResponder();
    if (!current) return true;
    auto* view = dynamic_cast<View*>(current);
    // Only a first responder in this view's tree is asked to resign; otherwise nothing here holds
    // it and the answer is true.
    if (!view || !view->isDescendantOf(this)) return true;
    return current->resignFirstResponder();
}

// Animations

void View::animate(double duration, double delay, AnimationOptions options, const std::function<void()>& animations,
                   std::function<void(bool)> completion) {
    // The group ends at delay plus duration on UIClock: duration 0.3 after delay 0.1 ends 0.4 s
    // later, unless every animation is removed first.
    auto group = std::make_shared<AnimationGroup>();
    group->completion = std::move(completion);
    // Negative duration or delay count as zero.
    contexts().push_back({std::max(duration, 0.0), std::max(delay, 0.0), options, group, false});
    if (animations) animations();
    contexts().pop_back();
    // live counts the animations the block started; a block that changes no animatable property
    // starts none.
    if (group->live == 0) {
        // Nothing changed: the completion still comes, finished, on the next turn of the run loop.
        AnimationGroup::finish(group, true);
        return;
    }
    // The timer holds the group: its completion must come even when every animated view is freed first.
    group->timer = UIClock::schedule(std::max(duration, 0.0) + std::max(delay, 0.0),
                                     [group] {
                                         auto g = group;  // finish() cancels this very timer
                                         AnimationGroup::finish(g, false);
                                     });
}

void View::animate(double duration, const std::function<void()>& animations, std::function<void(bool)> completion) {
    animate(duration, 0, {}, animations, std::move(completion));
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
    // A context with no group and disabled set: noteChange() sees it on top and drops animations
    // instead of adding them.
    contexts().push_back({0, 0, {}, nullptr, true});
    if (changes) changes();
    contexts().pop_back();
}

void View::noteChange(Prop prop, const double* from, const double* to, int count) {
    // Animating only inside an animate() block whose innermost context is not disabled.
    const bool animating = !contexts().empty() && !contexts().back().disabled;
    if (!animating) {
        removeAnimation(prop);
        return;
    }
    const AnimationContext& ctx = contexts().back();
    Anim a{};
    a.prop = prop;
    // The presentation value is read before the old animation is removed below, so a property
    // already animating continues from where it stands on screen instead of jumping.
    if (!presentationValue(prop, a.from, count)) std::copy(from, from + count, a.from);
    std::copy(to, to + count, a.to);
    // The replaced animation counts as interrupted in its own group.
    removeAnimation(prop);
    // The start includes the delay, so until then t clamps to 0 and the old value shows.
    a.start = UIClock::now() + ctx.delay;
    a.duration = ctx.duration;
    a.curve = ctx.options.curve;
    a.allowsInteraction = ctx.options.allowUserInteraction;
    a.group = ctx.group;
    ctx.group->live++;
    ctx.group->views.push_back(weak_from_this());
    animations_.push_back(a);
    setNeedsDisplay();
}

void View::removeAnimation(Prop prop) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const Anim& a) { return a.prop == prop; });
    if (it == animations_.end()) return;
    auto group = it->group;
    animations_.erase(it);
    // Animations whose group has already ended just disappear.
    if (!group || group->done) return;
    group->interrupted = true;
    // Removing the group's last animation ends it early, with finished false, its completion
    // posted to the run loop.
    if (--group->live == 0) AnimationGroup::finish(group, true);
}

void View::removeAllAnimations() {
    while (!animations_.empty()) removeAnimation(animations_.front().prop);
}

bool View::isAnimating() const {
    const double now = UIClock::now();
    return std::any_of(animations_.begin(), animations_.end(),
                       [&](const Anim& a) { return now < a.start + a.duration; });
}

bool View::presentationValue(Prop prop, double* out, int count) const {
    for (const Anim& a : animations_) {
        if (a.prop != prop) continue;
        const double now = UIClock::now();
        // A zero duration jumps to the end value at start; otherwise t is the fraction elapsed,
        // 0.15 s into 0.3 s giving 0.5 before easing, and clamping at 1 holds the end value until
        // the group finishes.
        double t = a.duration <= 0 ? (now >= a.start ? 1.0 : 0.0) : (now - a.start) / a.duration;
        t = ease(a.curve, std::clamp(t, 0.0, 1.0));
        for (int i = 0; i < count; ++i) out[i] = a.from[i] + (a.to[i] - a.from[i]) * t;
        return true;
    }
    return false;
}

Point View::presentationCenter() const {
    double v[2];
    return presentationValue(Prop::Center, v, 2) ? Point{v[0], v[1]} : center_;
}

Rect View::presentationBounds() const {
    Rect r = bounds_;
    double v[2];
    if (presentationValue(Prop::BoundsOrigin, v, 2)) r.origin = {v[0], v[1]};
    if (presentationValue(Prop::BoundsSize, v, 2)) r.size = {v[0], v[1]};
    return r;
}

AffineTransform View::presentationTransform() const {
    double v[6];
    return presentationValue(Prop::Transform, v, 6) ? AffineTransform{v[0], v[1], v[2], v[3], v[4], v[5]} : transform_;
}

double View::presentationAlpha() const {
    double v[1];
    return presentationValue(Prop::Alpha, v, 1) ? v[0] : alpha_;
}

Color View::presentationBackgroundColor() const {
    double v[4];
    return presentationValue(Prop::Background, v, 4) ? Color{v[0], v[1], v[2], v[3]} : background_;
}

}  // namespace platform::ui
