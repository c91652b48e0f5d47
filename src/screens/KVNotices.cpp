/*
 * Shows notices over a view through Notice::show, each in one style. The timed ones are told to
 * hide after `seconds` as soon as they are set up. Every function gives null when no notice could
 * be shown.
 */
#include "screens/KVNotices.h"

using platform::ui::Notice;
using platform::ui::NoticeMode;

namespace KVNotices {

std::shared_ptr<Notice> showText(const platform::ui::ViewPtr& view, const std::string& text, double seconds) {
    auto notice = Notice::show(view, true);
    // Notice::show gave nothing, so there is nothing to set up or hide.
    if (!notice) return nullptr;
    notice->setMode(NoticeMode::Text);
    notice->setText(text);
    notice->hide(true, seconds);
    return notice;
}

std::shared_ptr<Notice> showDetail(const platform::ui::ViewPtr& view, const std::string& text, double seconds) {
    auto notice = Notice::show(view, true);
    if (!notice) return nullptr;
    notice->setMode(NoticeMode::Text);
    notice->setDetailText(text);
    notice->hide(true, seconds);
    return notice;
}

std::shared_ptr<Notice> showImage(const platform::ui::ViewPtr& view, const std::string& imageName,
                                  const std::string& text, double seconds) {
    // An empty weak pointer never locks, so the other overload always makes a fresh notice, and
    // the slot it fills is discarded.
    std::weak_ptr<Notice> none;
    return showImage(none, view, imageName, text, seconds);
}

std::shared_ptr<Notice> showImage(std::weak_ptr<Notice>& shown, const platform::ui::ViewPtr& view,
                                  const std::string& imageName, const std::string& text, double seconds) {
    auto notice = shown.lock();
    // The held notice is reused only while it is still showing on this same view. A hidden one,
    // one on another view, or a null view makes a new notice.
    if (!notice || !notice->isShowing() || !view || notice->superview().get() != view.get()) {
        notice = Notice::show(view, true);
        if (!notice) return nullptr;
        shown = notice;
    }
    notice->setImage(platform::graphics::Image::named(imageName));
    notice->setText(text);
    // The hide is requested after the content is set, on new and reused notices alike.
    notice->hide(true, seconds);
    return notice;
}

std::shared_ptr<Notice> showSpinner(const platform::ui::ViewPtr& view, const std::string& text) {
    auto notice = Notice::show(view, true);
    // No hide is requested: the caller must hide the spinner.
    if (notice) notice->setText(text);
    return notice;
}

}  // namespace KVNotices
