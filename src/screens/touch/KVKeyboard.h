#pragma once

#include <memory>
#include <string>

#include "platform/ui/Gestures.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

class KVKeyboard;

// What the hidden keyboard reports, on the main thread. Both operations are optional.
class KVKeyboardDelegate {
public:
    virtual ~KVKeyboardDelegate() = default;
    // Typed, pasted or dictated text, as the keyboard gave it (possibly empty).
    virtual void keyboardDidReceiveText(KVKeyboard& keyboard, const std::string& text) {
        (void)keyboard, (void)text;
    }
    // A key: Backspace (8) or Return (13).
    virtual void keyboardDidReceiveKey(KVKeyboard& keyboard, int key) { (void)keyboard, (void)key; }
};

// A view holding a hidden, zero-sized text field. popup() gives the field the keyboard; every change
// the user makes is refused and reported instead: the removal of one character as Backspace (8),
// Return as 13, anything else as the text. The field keeps its one character "T" for its whole life,
// so that the next Backspace again removes exactly one character. While the keyboard is up, a clear
// view over the key window's root screen catches taps outside it and hides it. Main thread only.
class KVKeyboard : public platform::ui::View, public platform::ui::TextFieldDelegate {
public:
    static constexpr int kBackspaceKey = 8;
    static constexpr int kReturnKey = 13;
    // The platform's number of the ASCII-capable keyboard.
    static constexpr int kASCIICapableKeyboard = 1;
    static constexpr const char* kFieldText = "T";

    KVKeyboard();
    explicit KVKeyboard(const platform::graphics::Rect& frame);
    ~KVKeyboard() override;
    // Built from a layout: the same set-up as in code (once).
    void awakeFromNib() override;

    bool canBecomeFirstResponder() const override { return true; }
    // Gives the hidden field the keyboard; answers whether it took it.
    bool becomeFirstResponder() override;

    // Brings the keyboard up (the dismiss view first), unless the field already has it.
    void popup();
    // Takes the keyboard away and removes the dismiss view.
    void hide();

    std::shared_ptr<KVKeyboardDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<KVKeyboardDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<platform::ui::TextField>& textField() const { return textField_; }
    const platform::ui::ViewPtr& keyboardDismissView() const { return keyboardDismissView_; }
    const std::shared_ptr<platform::ui::TapGestureRecognizer>& tapGestureRecognizer() const { return tap_; }

    // --- The field's questions
    bool shouldChangeCharactersInRange(platform::ui::TextField& field, size_t location, size_t length,
                                       const std::string& replacement) override;
    bool textFieldShouldReturn(platform::ui::TextField& field) override;

private:
    class FieldDelegate;

    void setUp();
    void dismissViewTapped(platform::ui::GestureRecognizer& recognizer);

    std::weak_ptr<KVKeyboardDelegate> delegate_;
    std::shared_ptr<platform::ui::TextField> textField_;
    platform::ui::ViewPtr keyboardDismissView_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tap_;
    // Passes the field's questions to this keyboard while it lives (the field holds it weakly).
    std::shared_ptr<platform::ui::TextFieldDelegate> fieldDelegate_;
};
