#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

namespace platform::ui {

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView& alert, long index) { (void)alert, (void)index; }
    virtual void willDismissWithButtonIndex(AlertView& alert, long index) { (void)alert, (void)index; }
    virtual void didDismissWithButtonIndex(AlertView& alert, long index) { (void)alert, (void)index; }
};

// A modal dialog over the key window: title, message, buttons (the cancel button first, index 0, when
// there is one). A tap on a button tells the delegate clicked, then will and did dismiss with its
// index. Dismissing from code tells only will and did dismiss, as the platform does. A fade-out cut short
// (the alert shown again before it ended) leaves the alert up and tells no did dismiss.
class AlertView : public View {
public:
    AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
              std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    void setMessage(std::string message);
    void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    long addButton(const std::string& title);
    long numberOfButtons() const { return static_cast<long>(titles_.size()); }
    std::string buttonTitle(long index) const;
    long cancelButtonIndex() const { return cancelIndex_; }
    long firstOtherButtonIndex() const;

    // Shows it over the key window (nothing when there is none or it is already visible).
    void show();
    bool isVisible() const { return visible_; }
    void dismissWithClickedButtonIndex(long index, bool animated);
    // What a tap on the button does.
    void tapButton(long index);
    // The buttons as laid out (for hosts and tests that tap them).
    const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }
    Rect boxFrame() const;

    void layoutSubviews() override;
    void draw(cairo_t* cr, const Rect& rect) override;

private:
    std::string title_;
    std::string message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::vector<std::string> titles_;
    long cancelIndex_ = -1;
    bool visible_ = false;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<Label> messageLabel_;
    std::vector<std::shared_ptr<Button>> buttons_;
};

}  // namespace platform::ui
