/*
 * Lays out and paints the scanner's overlay from its bounds and moves its scan line on a timer.
 * indicatorFrame centres the viewfinder in the area below the title bar, and layoutSubviews,
 * placeLine and draw all derive from it, so changing the bar height or the frame size moves the
 * bar, the frame image, the line and the dimmed area together. playAnimation resets the line's
 * position and schedules a repeating timer whose tick calls scanAnimation, which advances the
 * position and re-places the line. The timer must be stopped before the view goes away, which the
 * destructor also does.
 */
#include "screens/connect/KVQRCodeScanView.h"

#include <cairo.h>

#include "platform/graphics/ImageContext.h"
#include "platform/ui/Application.h"
#include "screens/KVArtwork.h"

using namespace platform::ui;
using platform::graphics::Rect;

namespace {
// The dimmed picture around the viewfinder.
constexpr double kDimAlpha = 0.55;
// The line's inset from the frame's sides, and its thickness.
constexpr double kLineInset = 12;
// Besides the drawn thickness, this caps the line's top so that the whole line stays inside the
// frame's bottom edge.
constexpr double kLineHeight = 4;
}  // namespace

KVQRCodeScanView::KVQRCodeScanView(const Rect& frame) : View(frame) { commonIntitalize(); }

KVQRCodeScanView::~KVQRCodeScanView() { stopAnimation(); }

void KVQRCodeScanView::awakeFromNib() {
    View::awakeFromNib();
    commonIntitalize();
}

void KVQRCodeScanView::commonIntitalize() {
    // The tablet sizes replace the member defaults (64 bar, 200 by 200 frame) before any layout
    // reads them; the assignments give the same result if both the constructor and awakeFromNib
    // run.
    if (Application::shared().isTablet()) {
        naviBarHeight_ = 65;
        indicatorFrameWidth_ = indicatorFrameHeight_ = 380;
    }
    // The outlets are weak and still empty when this runs from the constructor, so the lock yields
    // nothing there and the bar keeps its background.
    if (auto bar = outlets_.naviBarView.lock())
        bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    setNeedsLayout();
}

Rect KVQRCodeScanView::indicatorFrame() const {
    const Rect b = bounds();
    const double below = b.size.height - naviBarHeight_;
    // Example: bounds 320 by 480 with bar 64 and frame 200 give x = (320 - 200) / 2 = 60 and y =
    // 64 + (416 - 200) / 2 = 172.
    return {(b.size.width - indicatorFrameWidth_) / 2, naviBarHeight_ + (below - indicatorFrameHeight_) / 2,
            indicatorFrameWidth_, indicatorFrameHeight_};
}

void KVQRCodeScanView::playAnimation() {
    // Each showing starts the line afresh, also after an earlier stop.
    stopAnimation();
    indicatorPos_ = 0;
    placeLine();
    // The repeating timer holds only a weak reference, so it does not keep the view alive; once
    // the view is gone a tick does nothing.
    std::weak_ptr<View> weak = weak_from_this();
    animationTimer_ = platform::foundation::Timer::schedule(
        platform::foundation::Seconds(kScanInterval), true, [weak](platform::foundation::Timer&) {
            if (auto view = std::static_pointer_cast<KVQRCodeScanView>(weak.lock())) view->scanAnimation();
        });
}

void KVQRCodeScanView::stopAnimation() {
    if (animationTimer_) animationTimer_->invalidate();
    animationTimer_.reset();
}

bool KVQRCodeScanView::isAnimating() const { return animationTimer_ && animationTimer_->isValid(); }

void KVQRCodeScanView::scanAnimation() {
    indicatorPos_ += kScanStep;
    // With step 4 and height 200 the position runs 0, 4, ..., 200, and the next tick's 204 wraps
    // to 0.
    if (indicatorPos_ > indicatorFrameHeight_) indicatorPos_ = 0;
    placeLine();
}

void KVQRCodeScanView::placeLine() {
    auto line = outlets_.qrCodeScanLine.lock();
    if (!line) return;
    const Rect frame = indicatorFrame();
    // At position 200 in a frame at y 172 the top would be 372, past the frame's bottom (372); the
    // clamp puts it at 368.
    const double y = std::min(frame.origin.y + indicatorPos_, frame.maxY() - kLineHeight);
    line->setFrame({frame.origin.x + kLineInset, y, frame.size.width - 2 * kLineInset, kLineHeight});
}

void KVQRCodeScanView::layoutSubviews() {
    const Rect b = bounds();
    if (auto bar = outlets_.naviBarView.lock()) bar->setFrame({0, 0, b.size.width, naviBarHeight_});
    if (auto indicator = outlets_.qrCodeScanIndicator.lock()) indicator->setFrame(indicatorFrame());
    // The frame follows the bounds, so the line is re-placed at its current position after every
    // layout.
    placeLine();
}

void KVQRCodeScanView::draw(cairo_t* cr, const Rect& /*rect*/) {
    const Rect b = bounds();
    const Rect frame = indicatorFrame();
    // Everything below the bar but the viewfinder, darkened.
    cairo_save(cr);
    // With the even-odd rule the viewfinder rectangle, inside the larger one, becomes a hole, so
    // only the surround is filled.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, 0, naviBarHeight_, b.size.width, b.size.height - naviBarHeight_);
    cairo_rectangle(cr, frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
    platform::graphics::setSourceColor(cr, KVArtwork::ink().withAlpha(kDimAlpha));
    cairo_fill(cr);
    cairo_restore(cr);
}
