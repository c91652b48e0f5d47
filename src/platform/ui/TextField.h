#pragma once

#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Font.h"

namespace platform::ui {

class TextField;

// Asked before each change and on Return; every operation has the platform's default answer.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField& field) {
        (void)field;
        return true;
    }
    virtual void textFieldDidBeginEditing(TextField& field) { (void)field; }
    virtual bool textFieldShouldEndEditing(TextField& field) {
        (void)field;
        return true;
    }
    virtual void textFieldDidEndEditing(TextField& field) { (void)field; }
    // A proposed change: `length` characters (code points) from `location` replaced by `replacement`.
    // Refusing leaves the text as it was.
    virtual bool shouldChangeCharactersInRange(TextField& field, size_t location, size_t length,
                                               const std::string& replacement) {
        (void)field, (void)location, (void)length, (void)replacement;
        return true;
    }
    virtual bool textFieldShouldReturn(TextField& field) {
        (void)field;
        return true;
    }
};

// An editable line of text. It takes the keyboard when tapped or asked (becomeFirstResponder); typed
// text goes in at the end, Backspace removes the last character, Return asks the delegate. Editing
// changes send kControlEventEditingChanged.
class TextField : public Control {
public:
    TextField();
    explicit TextField(const Rect& frame);

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    // Grey unless set.
    const Color& placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(const Color& color);
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return color_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    // The keyboard asked for (the platform's numbers: 0 default, 1 ASCII capable, ...); kept only.
    int keyboardType() const { return keyboardType_; }
    void setKeyboardType(int type) { keyboardType_ = type; }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    bool isEditing() const { return isFirstResponder(); }
    // What is drawn: the text (dots when secure) or the placeholder.
    std::string displayedText() const;

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void insertText(const std::string& text) override;
    void deleteBackward() override;

    void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
    void draw(cairo_t* cr, const Rect& rect) override;

private:
    std::string text_;
    std::string placeholder_;
    Color placeholderColor_ = Color::gray();
    bool secure_ = false;
    Font font_ = Font::system(17);
    Color color_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    int keyboardType_ = 0;
    std::weak_ptr<TextFieldDelegate> delegate_;
};

}  // namespace platform::ui
