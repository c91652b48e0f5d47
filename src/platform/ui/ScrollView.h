#pragma once

#include <memory>

#include "platform/ui/Gestures.h"
#include "platform/ui/View.h"

namespace platform::ui {

class ScrollView;

// Scrolling callbacks; all optional.
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView& view) { (void)view; }
    virtual void scrollViewWillBeginDragging(ScrollView& view) { (void)view; }
    virtual void scrollViewDidEndDragging(ScrollView& view, bool willDecelerate) { (void)view, (void)willDecelerate; }
    virtual void scrollViewDidEndDecelerating(ScrollView& view) { (void)view; }
    virtual void scrollViewDidEndScrollingAnimation(ScrollView& view) { (void)view; }
};

// A view whose bounds origin is the content offset. A finger drags the content (its own pan
// recognizer, which wins over the touches of the content once it moved 10 points); let go with speed
// it decelerates, or settles on a page when paging; past the edges it follows by half (bounce) and
// springs back, or stops there without bounce.
class ScrollView : public View {
public:
    static constexpr double kDecelerationTime = 0.35;  // s of the settle after a flick

    ScrollView();
    explicit ScrollView(const Rect& frame);

    Size contentSize() const { return contentSize_; }
    void setContentSize(const Size& size);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(const Point& offset, bool animated = false);
    EdgeInsets contentInset() const { return inset_; }
    // When the view rests at the top (or left) edge, it moves to the new edge.
    void setContentInset(const EdgeInsets& inset);
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    bool alwaysBounceVertical() const { return alwaysVertical_; }
    void setAlwaysBounceVertical(bool on) { alwaysVertical_ = on; }
    bool alwaysBounceHorizontal() const { return alwaysHorizontal_; }
    void setAlwaysBounceHorizontal(bool on) { alwaysHorizontal_ = on; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled);
    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool paging) { paging_ = paging; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { scrollDelegate_ = std::move(delegate); }
    std::shared_ptr<ScrollViewDelegate> scrollDelegate() const { return scrollDelegate_.lock(); }
    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer();

    // The smallest and largest offsets the content rests at.
    Point minimumOffset() const;
    Point maximumOffset() const;

protected:
    Point clampedOffset() const { return clamp(contentOffset()); }
    Point clampOffset(const Point& p) const { return clamp(p); }
    void didMoveToSuperview() override;
    void boundsSizeDidChange(const Size& old) override;

private:
    void handlePan(PanGestureRecognizer& pan);
    // A vector of the window's coordinates in this view's own axes.
    Point windowVectorInOwnAxes(const Point& vector) const;
    void settle(const Point& target, double duration, bool deceleration);
    Point clamp(const Point& p) const;
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;
    void setOffsetNotifying(const Point& offset);

    Size contentSize_;
    EdgeInsets inset_;
    bool bounces_ = true;
    bool alwaysVertical_ = false;
    bool alwaysHorizontal_ = false;
    bool scrollEnabled_ = true;
    bool paging_ = false;
    bool dragging_ = false;
    bool decelerating_ = false;
    Point dragStart_;
    std::weak_ptr<ScrollViewDelegate> scrollDelegate_;
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<GestureRecognizerDelegate> panGate_;
};

}  // namespace platform::ui
