#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Responder.h"

typedef struct _cairo cairo_t;

namespace platform::ui {

using graphics::AffineTransform;
using graphics::Color;
using graphics::EdgeInsets;
using graphics::Image;
using graphics::ImagePtr;
using graphics::Rect;
using graphics::Size;

class Window;
class ViewController;
class GestureRecognizer;
struct AnimationGroup;

// How a view's content image (an image view's picture, a video view's frame) fills its bounds.
enum class ContentMode { ScaleToFill = 0, AspectFit = 1, AspectFill = 2, Center = 4 };

// How a view follows its superview's size changes (the usual autoresizing flags).
enum AutoresizingMask : unsigned {
    kAutoresizeNone = 0,
    kFlexibleLeftMargin = 1 << 0,
    kFlexibleWidth = 1 << 1,
    kFlexibleRightMargin = 1 << 2,
    kFlexibleTopMargin = 1 << 3,
    kFlexibleHeight = 1 << 4,
    kFlexibleBottomMargin = 1 << 5,
};

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

struct AnimationOptions {
    AnimationCurve curve = AnimationCurve::EaseInOut;
    // Views keep taking touches while they animate (otherwise an animating view is skipped by hit-testing).
    bool allowUserInteraction = false;
};

// A rectangle of the screen in a retained tree: frame (in the superview), bounds (its own coordinates;
// the origin is the scroll offset), centre, transform about the centre, alpha, hidden, colours,
// subviews (the last is on top), touches and gesture recognizers, custom drawing and layout.
// Views are shared: a superview owns its subviews; the link back to the superview owns nothing, and a
// superview clears it in each view it lets go of (so it also holds for a view that a superview attaches
// while it is still being made). Main thread only.
class View : public Responder, public std::enable_shared_from_this<View> {
public:
    View();
    explicit View(const Rect& frame);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }

    // Geometry. The frame is the bounding box of the transformed bounds around the centre.
    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point center() const { return center_; }
    void setCenter(const Point& center);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& transform);

    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    const Color& backgroundColor() const { return background_; }
    void setBackgroundColor(const Color& color);
    bool isUserInteractionEnabled() const { return userInteraction_; }
    void setUserInteractionEnabled(bool enabled) { userInteraction_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouch_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouch_ = enabled; }
    bool clipsToBounds() const { return clips_; }
    void setClipsToBounds(bool clips);
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    // This view or the first descendant (depth first) with the tag.
    std::shared_ptr<View> viewWithTag(long tag);
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode);
    unsigned autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(unsigned mask) { autoresizing_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }

    // Hierarchy. The superview, shared; null also while the superview is still being made (nothing
    // owns it yet, though it holds this view already).
    std::shared_ptr<View> superview() const;
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // Adds on top (moving it from another superview if it had one).
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling);
    void insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling);
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void removeFromSuperview();
    bool isDescendantOf(const View* view) const;
    virtual Window* window() const;

    // Coordinates between any two views of one tree (null: the window, or the root of this tree).
    Point convertPointTo(const Point& point, const View* view) const;
    Point convertPointFrom(const Point& point, const View* view) const;
    Rect convertRectTo(const Rect& rect, const View* view) const;
    Rect convertRectFrom(const Rect& rect, const View* view) const;

    // Hit-testing, in this view's coordinates: the deepest visible, interactive view under the point,
    // the topmost subview first. Clear views take touches too.
    virtual std::shared_ptr<View> hitTest(const Point& point, const TouchEvent* event);
    virtual bool pointInside(const Point& point, const TouchEvent* event) const;

    // Drawing: the background is filled, then draw() runs with the context in this view's coordinates,
    // then the subviews are drawn over it. Override draw() for custom content.
    virtual void draw(cairo_t* cr, const Rect& rect);
    // An image drawn as the view's content (by the content mode), after the background and before
    // draw(): what an OpenGL view last presented, an image view's picture. Null: none.
    virtual ImagePtr contentImage() const { return nullptr; }
    // Asks for this view to be drawn again: its area (with its subviews') becomes part of the window's
    // dirty region.
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    void clearNeedsDisplay() { needsDisplay_ = false; }
    // Content that changes with the time alone (a spinning wheel): the UIClock time at which it looks
    // different next, or infinity when it does not. Whoever shows the window draws the view again then.
    virtual double nextTimedDisplay() const;
    // What this view and its visible subviews cover in window points (its superviews' clipping applied;
    // model values, not the animated ones). Null when nothing of it can show.
    Rect displayExtentInWindow() const;
    // The view and its subviews drawn into an image of its bounds (scale 0: the screen's).
    Image snapshot(double scale = 0) const;

    // Layout: setNeedsLayout() asks for layoutSubviews() before the next drawing or at the next turn
    // of the main run loop; layoutIfNeeded() runs it now for this view and its subviews.
    void setNeedsLayout();
    void layoutIfNeeded();
    bool needsLayout() const { return needsLayout_; }
    virtual void layoutSubviews() {}
    virtual Size sizeThatFits(const Size& size) const;
    void sizeToFit();

    // Called by Nib::load on every view of a loaded layout, after its outlets were bound.
    virtual void awakeFromNib() {}

    // Hooks around moves in the tree.
    virtual void willMoveToSuperview(View* newSuperview) { (void)newSuperview; }
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* newWindow) { (void)newWindow; }
    virtual void didMoveToWindow() {}

    // Gesture recognizers see the touches of this view and its subviews before the views do.
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    Responder* nextResponder() const override;
    bool becomeFirstResponder() override;
    // Resigns the first responder if it is this view or one of its descendants.
    bool endEditing();
    // The screen whose root view this is, or null.
    ViewController* viewController() const { return controller_; }

    // Animations: the property changes made inside `animations` move from what is on screen to their
    // new values over `duration` after `delay`, on the main run loop's clock (UIClock). The model
    // values change at once; drawing shows the animated ones. `completion(finished)` runs once all of
    // them ended: finished is false when one was replaced by a later change of the same property or
    // removed before its end (removeAllAnimations, or its view taken out of its superview or freed).
    // Animatable: frame, bounds, centre, transform, alpha, background colour.
    static void animate(double duration, double delay, AnimationOptions options,
                        const std::function<void()>& animations, std::function<void(bool)> completion = {});
    static void animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool)> completion = {});
    // Changes made inside `changes` are not animated, even within an animation block.
    static void performWithoutAnimation(const std::function<void()>& changes);
    void removeAllAnimations();
    bool isAnimating() const;
    // What is on screen now (equal to the model values when nothing animates).
    Point presentationCenter() const;
    Rect presentationBounds() const;
    AffineTransform presentationTransform() const;
    double presentationAlpha() const;
    Color presentationBackgroundColor() const;

protected:
    // Called when the bounds size changed (after autoresizing the subviews).
    virtual void boundsSizeDidChange(const Size& old) { (void)old; }
    // Draws the background and the content image; subclasses that want neither may override.
    virtual void drawBackground(cairo_t* cr, const Rect& bounds);

private:
    friend class ViewController;
    friend class Window;
    friend class Renderer;
    friend struct AnimationGroup;

    enum class Prop { Center, BoundsOrigin, BoundsSize, Transform, Alpha, Background, Count };
    struct Anim {
        Prop prop;
        double from[6];
        double to[6];
        double start;
        double duration;
        AnimationCurve curve;
        bool allowsInteraction;
        std::shared_ptr<AnimationGroup> group;
    };

    void attachSubview(const std::shared_ptr<View>& view, size_t index);
    // Forgets the window (without callbacks) for this tree: it outlived the window it was in.
    void clearWindow();
    void detachFromSuperview();
    void propagateWindow(Window* oldWindow, Window* newWindow);
    void setBoundsInternal(const Rect& bounds);
    void autoresizeSubviews(const Size& oldSize);
    void scheduleLayout();
    // Adds what this view covers now to its window's dirty region (before a change that moves it).
    void noteDisplayExtent() const;
    Rect drawnExtent() const;  // in this view's coordinates
    bool takesTouchesNow() const;
    // Records an animation of `prop` when inside an animation block; else removes a running one.
    void noteChange(Prop prop, const double* from, const double* to, int count);
    bool presentationValue(Prop prop, double* out, int count) const;
    void removeAnimation(Prop prop);
    void removeAnimationsInTree();
    AffineTransform toParent() const;  // this view's coordinates → its superview's

    Rect bounds_;
    Point center_;
    AffineTransform transform_;
    double alpha_ = 1.0;
    bool hidden_ = false;
    Color background_;
    bool userInteraction_ = true;
    bool multipleTouch_ = false;
    bool clips_ = false;
    long tag_ = 0;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    unsigned autoresizing_ = kAutoresizeNone;
    bool autoresizesSubviews_ = true;
    bool needsDisplay_ = true;
    bool needsLayout_ = true;

    View* superview_ = nullptr;  // not owning: the superview clears it when it lets this view go
    std::vector<std::shared_ptr<View>> subviews_;
    Window* window_ = nullptr;
    ViewController* controller_ = nullptr;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::vector<Anim> animations_;
};

using ViewPtr = std::shared_ptr<View>;

}  // namespace platform::ui
