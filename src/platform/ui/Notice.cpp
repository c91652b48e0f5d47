/*
 * A dark rounded box centred over a host view, showing a spinner or an image above a bold title
 * and a wrapped detail line. show creates the notice, adds it over the view and can fade it in.
 * noticeOn finds the topmost showing notice. hide fades it out, after which finishHiding removes
 * or hides it and runs the completion once. boxFrame derives the box from the content sizes, and
 * both layoutSubviews and draw use it so the box and its contents agree. The subviews are added
 * only on the first layout.
 */
#include "platform/ui/Notice.h"

#include <cairo.h>

#include <algorithm>
#include <numbers>

#include "platform/ui/UIClock.h"

namespace platform::ui {

Notice::Notice() {
    // The parts are created here but added as subviews only in layoutSubviews.
    spinner_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::WhiteLarge);
    imageView_ = std::make_shared<ImageView>();
    label_ = std::make_shared<Label>();
    label_->setFont(Font::boldSystem(16));
    label_->setTextColor(Color::white());
    label_->setTextAlignment(TextAlignment::Center);
    detail_ = std::make_shared<Label>();
    detail_->setFont(Font::boldSystem(12));
    detail_->setTextColor(Color::white());
    detail_->setTextAlignment(TextAlignment::Center);
    // The detail text wraps over as many lines as it takes.
    detail_->setNumberOfLines(0);
    setBackgroundColor(Color::clear());
    // Keeps covering the host view as it resizes.
    setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
}

std::shared_ptr<Notice> Notice::show(const ViewPtr& view, bool animated) {
    if (!view) return nullptr;
    auto notice = std::make_shared<Notice>();
    notice->setFrame(view->bounds());
    view->addSubview(notice);
    // Marked as showing right away, so noticeOn and hide find it even during the fade-in.
    notice->showing_ = true;
    notice->setMode(NoticeMode::Indeterminate);
    if (animated) {
        notice->setAlpha(0);
        // It covers the view from the moment it is shown: a tap during the fade-in must not reach the
        // buttons under it.
        View::animate(kFadeDuration, 0, {AnimationCurve::EaseInOut, true}, [&] { notice->setAlpha(1); });
    }
    return notice;
}

std::shared_ptr<Notice> Notice::noticeOn(const View& view) {
    // Searches from the last-added subview, so the topmost showing notice wins; notices already
    // hidden are skipped.
    for (auto it = view.subviews().rbegin(); it != view.subviews().rend(); ++it)
        if (auto n = std::dynamic_pointer_cast<Notice>(*it); n && n->showing_) return n;
    return nullptr;
}

bool Notice::hideOn(const View& view, bool animated) {
    auto n = noticeOn(view);
    if (!n) return false;
    n->hide(animated);
    return true;
}

void Notice::setMode(NoticeMode mode) {
    mode_ = mode;
    // The spinner runs only in Indeterminate mode.
    if (mode == NoticeMode::Indeterminate) {
        spinner_->startAnimating();
    } else {
        spinner_->stopAnimating();
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void Notice::setText(const std::string& text) {
    label_->setText(text);
    setNeedsLayout();
}

void Notice::setDetailText(const std::string& text) {
    detail_->setText(text);
    setNeedsLayout();
}

void Notice::setImage(ImagePtr image) {
    imageView_->setImage(std::move(image));
    // Setting an image switches to Image mode.
    setMode(NoticeMode::Image);
}

void Notice::hide(bool animated, double delay) {
    // Scheduling again cancels an earlier pending hide, so only the latest delay counts.
    UIClock::cancel(delayedHide_);
    std::weak_ptr<View> weak = weak_from_this();
    delayedHide_ = UIClock::schedule(delay, [weak, animated] {
        // Does nothing if the notice is gone before the delay ends.
        if (auto self = std::static_pointer_cast<Notice>(weak.lock())) {
            self->delayedHide_ = 0;
            self->hide(animated);
        }
    });
}

void Notice::hide(bool animated) {
    UIClock::cancel(delayedHide_);
    delayedHide_ = 0;
    // A second hide only cancels any pending delayed hide.
    if (!showing_) return;
    showing_ = false;
    if (!animated) {
        finishHiding();
        return;
    }
    // The completion holds a strong reference so the notice lives until the fade ends.
    auto self = std::static_pointer_cast<Notice>(shared_from_this());
    View::animate(kFadeDuration, [&] { setAlpha(0); }, [self](bool) { self->finishHiding(); });
}

void Notice::finishHiding() {
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    spinner_->stopAnimating();
    if (removeOnHide_) {
        removeFromSuperview();
    } else {
        setHidden(true);
    }
    // The completion is moved out and cleared before it is called, so it runs at most once.
    if (auto done = std::move(completion_)) {
        completion_ = nullptr;
        done();
    }
}

Rect Notice::boxFrame() const {
    const double margin = 20;
    // Only Text mode has no icon.
    const bool hasIcon = mode_ != NoticeMode::Text;
    const Size icon = mode_ == NoticeMode::Indeterminate ? spinner_->bounds().size
                      : mode_ == NoticeMode::Image && imageView_->image() ? imageView_->image()->size()
                                                                          : Size{0, 0};
    const Size text = label_->text().empty() ? Size{0, 0} : label_->sizeThatFits({0, 0});
    // Leaves room for the box margins plus a margin from the view's edges: bounds 320 wide give a
    // 240 limit.
    const double maxWidth = std::max(0.0, bounds().size.width - 4 * margin);
    const Size detail = detail_->text().empty() ? Size{0, 0} : detail_->sizeThatFits({maxWidth, 0});
    double w = std::max({icon.width, std::min(text.width, maxWidth), std::min(detail.width, maxWidth)}) + 2 * margin;
    // Example: a 40×40 image and a 100×20 title, no detail: width 100 + 40 = 140, height 40 + 40 +
    // 20 + 4 = 104.
    double h = 2 * margin + (hasIcon ? icon.height : 0) + text.height + detail.height;
    if (hasIcon && (text.height > 0 || detail.height > 0)) h += 4;
    if (text.height > 0 && detail.height > 0) h += 4;
    w = std::max(w, h);  // no narrower than high, as the original notice
    const Rect b = bounds();
    return {b.midX() - w / 2, b.midY() - h / 2, w, h};
}

void Notice::layoutSubviews() {
    if (!built_) {
        built_ = true;
        // Added once, in this order.
        for (auto& v : std::initializer_list<ViewPtr>{spinner_, imageView_, label_, detail_}) addSubview(v);
    }
    const Rect box = boxFrame();
    const double margin = 20;
    double y = box.minY() + margin;
    spinner_->setHidden(mode_ != NoticeMode::Indeterminate);
    imageView_->setHidden(mode_ != NoticeMode::Image);
    if (mode_ == NoticeMode::Indeterminate) {
        const Size s = spinner_->bounds().size;
        spinner_->setFrame({box.midX() - s.width / 2, y, s.width, s.height});
        // The 4-point gap matches the one boxFrame counts.
        y += s.height + 4;
    } else if (mode_ == NoticeMode::Image && imageView_->image()) {
        const Size s = imageView_->image()->size();
        imageView_->setFrame({box.midX() - s.width / 2, y, s.width, s.height});
        y += s.height + 4;
    }
    const double inner = box.size.width - 2 * margin;
    if (!label_->text().empty()) {
        const double h = label_->sizeThatFits({0, 0}).height;
        // The title spans the full inner width, and its centred alignment places the text.
        label_->setFrame({box.minX() + margin, y, inner, h});
        y += h + 4;
    }
    label_->setHidden(label_->text().empty());
    detail_->setHidden(detail_->text().empty());
    if (!detail_->text().empty()) {
        // The detail wraps at the box's inner width, as measured in boxFrame.
        const double h = detail_->sizeThatFits({inner, 0}).height;
        detail_->setFrame({box.minX() + margin, y, inner, h});
    }
}

void Notice::draw(cairo_t* cr, const Rect&) {
    // Fills only the box: four corner arcs of radius 10 traced clockwise from the top right, in
    // black at 0.8 opacity. The rest of the view stays clear.
    const Rect box = boxFrame();
    const double r = 10;
    cairo_new_path(cr);
    cairo_arc(cr, box.maxX() - r, box.minY() + r, r, -std::numbers::pi / 2, 0);
    cairo_arc(cr, box.maxX() - r, box.maxY() - r, r, 0, std::numbers::pi / 2);
    cairo_arc(cr, box.minX() + r, box.maxY() - r, r, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, box.minX() + r, box.minY() + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_fill(cr);
}

}  // namespace platform::ui
