#include "screens/touch/KVKeyboard.h"

#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

using platform::graphics::Rect;
using platform::ui::GestureRecognizer;
using platform::ui::TextField;

// The text field holds its delegate weakly and the keyboard cannot hand out a reference to itself while
// it is being made: this small object, owned by the keyboard, stands in for it.
class KVKeyboard::FieldDelegate : public platform::ui::TextFieldDelegate {
public:
    explicit FieldDelegate(KVKeyboard& keyboard) : keyboard_(keyboard) {}
    bool shouldChangeCharactersInRange(TextField& field, size_t location, size_t length,
                                       const std::string& replacement) override {
        return keyboard_.shouldChangeCharactersInRange(field, location, length, replacement);
    }
    bool textFieldShouldReturn(TextField& field) override { return keyboard_.textFieldShouldReturn(field); }

private:
    KVKeyboard& keyboard_;
};

KVKeyboard::KVKeyboard() {
    setUp();
}

KVKeyboard::KVKeyboard(const Rect& frame) : View(frame) {
    setUp();
}

KVKeyboard::~KVKeyboard() {
    // The dismiss view lies on another screen's view: it must not stay there without its keyboard.
    if (keyboardDismissView_) keyboardDismissView_->removeFromSuperview();
}

void KVKeyboard::awakeFromNib() {
    View::awakeFromNib();
    setUp();
}

void KVKeyboard::setUp() {
    if (textField_) return;  // made in code and then woken from a layout: set up once
    keyboardDismissView_ = std::make_shared<View>(Rect{});
    textField_ = std::make_shared<TextField>(Rect{0, 0, 0, 0});
    textField_->setClipsToBounds(true);  // a field draws its text past its edges: this one shows nothing
    textField_->setKeyboardType(kASCIICapableKeyboard);
    fieldDelegate_ = std::make_shared<FieldDelegate>(*this);
    textField_->setDelegate(fieldDelegate_);
    textField_->setText(kFieldText);
    addSubview(textField_);
}

bool KVKeyboard::becomeFirstResponder() {
    return textField_->becomeFirstResponder();
}

void KVKeyboard::popup() {
    if (textField_->isFirstResponder()) return;
    if (tap_) keyboardDismissView_->removeGestureRecognizer(tap_.get());  // an earlier popup that failed
    std::weak_ptr<View> weak = weak_from_this();
    tap_ = std::make_shared<platform::ui::TapGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        if (auto self = std::static_pointer_cast<KVKeyboard>(weak.lock()))
            self->dismissViewTapped(recognizer);
    });
    keyboardDismissView_->addGestureRecognizer(tap_);
    auto window = platform::ui::Application::shared().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    if (root) {
        const auto& rootView = root->view();
        keyboardDismissView_->setFrame(rootView->bounds());
        rootView->addSubview(keyboardDismissView_);
    }
    textField_->becomeFirstResponder();
}

void KVKeyboard::hide() {
    textField_->resignFirstResponder();
    keyboardDismissView_->removeFromSuperview();
    if (tap_) {
        keyboardDismissView_->removeGestureRecognizer(tap_.get());
        tap_.reset();
    }
}

void KVKeyboard::dismissViewTapped(GestureRecognizer& recognizer) {
    if (recognizer.state() == platform::ui::kGestureRecognized) hide();
}

bool KVKeyboard::shouldChangeCharactersInRange(TextField& /*field*/, size_t /*location*/, size_t length,
                                               const std::string& replacement) {
    auto keep = weak_from_this().lock();  // the delegate may let the last reference go
    if (auto target = delegate()) {
        if (length == 1 && replacement.empty()) {
            target->keyboardDidReceiveKey(*this, kBackspaceKey);
        } else {
            target->keyboardDidReceiveText(*this, replacement);
        }
    }
    return false;  // the field keeps its one character
}

bool KVKeyboard::textFieldShouldReturn(TextField& /*field*/) {
    auto keep = weak_from_this().lock();
    if (auto target = delegate()) target->keyboardDidReceiveKey(*this, kReturnKey);
    return false;
}
