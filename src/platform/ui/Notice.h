#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace platform::ui {

enum class NoticeMode { Indeterminate, Text, Image };

// The overlay notice: a dark rounded box in the middle of a view with a spinner, an image or nothing,
// a text and a smaller detail text. It covers the view it is shown on (taking its touches) until
// hidden — at once or after a delay, faded or not — and leaves the view when hidden unless told not to.
class Notice : public View {
public:
    static constexpr double kFadeDuration = 0.3;

    // A new notice shown on top of `view` (spinner mode).
    static std::shared_ptr<Notice> show(const ViewPtr& view, bool animated);
    // The topmost notice on `view`, if any.
    static std::shared_ptr<Notice> noticeOn(const View& view);
    // Hides the topmost notice on `view`; false when there was none.
    static bool hideOn(const View& view, bool animated);

    Notice();

    NoticeMode mode() const { return mode_; }
    void setMode(NoticeMode mode);
    const std::string& text() const { return label_->text(); }
    void setText(const std::string& text);
    const std::string& detailText() const { return detail_->text(); }
    void setDetailText(const std::string& text);
    // Sets the image and the image mode.
    void setImage(ImagePtr image);
    bool removesFromSuperviewOnHide() const { return removeOnHide_; }
    void setRemovesFromSuperviewOnHide(bool remove) { removeOnHide_ = remove; }
    // Runs once the notice is hidden.
    void setCompletion(std::function<void()> completion) { completion_ = std::move(completion); }

    void hide(bool animated);
    void hide(bool animated, double delay);
    bool isShowing() const { return showing_; }

    // The box's frame in the notice's coordinates.
    Rect boxFrame() const;
    void layoutSubviews() override;
    void draw(cairo_t* cr, const Rect& rect) override;

private:
    void finishHiding();

    NoticeMode mode_ = NoticeMode::Indeterminate;
    std::shared_ptr<ActivityIndicatorView> spinner_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<Label> label_;
    std::shared_ptr<Label> detail_;
    bool removeOnHide_ = true;
    bool showing_ = false;
    bool built_ = false;
    uint64_t delayedHide_ = 0;
    std::function<void()> completion_;
};

}  // namespace platform::ui
