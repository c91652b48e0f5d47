/*
 * Tests a keyboard view that holds a zero-sized text field, refuses every change to that field's
 * text and reports each attempted change to its delegate, either as a key code or as text. A
 * recorder delegate logs each call as one string, and the fixture places a hidden keyboard in a
 * plain screen on the key window. The tests cover how changes are reported, the full-screen
 * dismiss view that popup adds and a tap outside removes, set-up from a layout, and that freeing
 * the keyboard also takes its dismiss view off the screen.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/UITestSupport.h"
#include "platform/ui/ViewController.h"
#include "screens/touch/KVKeyboard.h"

using platform::graphics::Point;
using platform::graphics::Rect;
using platform::ui::Application;

namespace {

// Each call becomes "text <text>" or "key <code>", so a test can compare the whole sequence with
// one vector equality.
class KeyboardRecorder : public KVKeyboardDelegate {
public:
    std::vector<std::string> calls;
    void keyboardDidReceiveText(KVKeyboard&, const std::string& text) override {
        calls.push_back("text " + text);
    }
    void keyboardDidReceiveKey(KVKeyboard&, int key) override {
        calls.push_back("key " + std::to_string(key));
    }
};

// A screen on the key window with a hidden keyboard in a corner of its view.
class KeyboardTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        screen = std::make_shared<platform::ui::ViewController>();
        window->setRootViewController(screen);
        keyboard = std::make_shared<KVKeyboard>(Rect{0, 0, 0, 0});
        keyboard->setDelegate(recorder);
        screen->view()->addSubview(keyboard);
        window->layoutPass();
    }
    // 0 means the dismiss view is off the screen, 1 means it is there once; a popup that added it
    // a second time would give 2.
    size_t dismissViewsOnScreen() const {
        size_t n = 0;
        for (const auto& view : screen->view()->subviews()) n += view == keyboard->keyboardDismissView();
        return n;
    }

    std::shared_ptr<platform::ui::ViewController> screen;
    std::shared_ptr<KVKeyboard> keyboard;
    std::shared_ptr<KeyboardRecorder> recorder = std::make_shared<KeyboardRecorder>();
};

}  // namespace

TEST_F(KeyboardTest, EveryChangeIsRefusedAndReportedAsAKeyOrAsText) {
    EXPECT_EQ(keyboard->textField()->keyboardType(), KVKeyboard::kASCIICapableKeyboard);
    EXPECT_EQ(keyboard->textField()->frame(), (Rect{0, 0, 0, 0}));
    keyboard->popup();
    ASSERT_TRUE(keyboard->textField()->isFirstResponder());

    auto& app = Application::shared();
    auto& field = *keyboard->textField();
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* expected;
    };
    // Deleting exactly one character is reported as key 8 and Return as key 13. Every other
    // change, such as removing two characters or replacing one, is reported as its replacement
    // text, even when that text is empty. Since each change is refused, the field keeps its text,
    // and a second Backspace still has a character to remove.
    const std::vector<Case> cases = {
        {"a typed letter", [&] { app.insertText("a"); }, "text a"},
        {"Backspace removes exactly one character", [&] { app.deleteBackward(); }, "key 8"},
        {"Backspace again: the field still has its character", [&] { app.pressKey(8); }, "key 8"},
        {"Return", [&] { app.pressReturn(); }, "key 13"},
        {"a pasted run", [&] { app.insertText("Hello, world"); }, "text Hello, world"},
        {"a character beyond ASCII", [&] { app.insertText("\xC3\xA9"); }, "text \xC3\xA9"},
        {"an empty text", [&] { field.insertText(""); }, "text "},
        {"two characters removed: not a Backspace",
         [&] { keyboard->shouldChangeCharactersInRange(field, 0, 2, ""); }, "text "},
        {"one character replaced", [&] { keyboard->shouldChangeCharactersInRange(field, 0, 1, "x"); },
         "text x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->calls.clear();
        c.change();
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{c.expected}));
        // Every case has to leave the field holding kFieldText.
        EXPECT_EQ(field.text(), KVKeyboard::kFieldText);
    }
}

TEST_F(KeyboardTest, PopupTwiceAddsOneDismissViewAndATapOutsideHidesTheKeyboard) {
    // Hiding before any popup neither adds nor removes a dismiss view.
    keyboard->hide();  // while hidden: nothing happens
    EXPECT_EQ(dismissViewsOnScreen(), 0u);

    keyboard->popup();
    keyboard->popup();
    EXPECT_EQ(dismissViewsOnScreen(), 1u);
    // The dismiss view covers the whole screen and carries exactly one recognizer, so a tap
    // anywhere outside the field reaches it.
    EXPECT_EQ(keyboard->keyboardDismissView()->frame(), screen->view()->bounds());
    EXPECT_EQ(keyboard->keyboardDismissView()->gestureRecognizers().size(), 1u);
    ASSERT_TRUE(keyboard->tapGestureRecognizer());

    // (500, 400) lies on the dismiss view. The tap puts the keyboard down and removes both the
    // view and its recognizer, without any call to the delegate.
    input->tap({500, 400});
    EXPECT_FALSE(keyboard->textField()->isFirstResponder());
    EXPECT_EQ(dismissViewsOnScreen(), 0u);
    EXPECT_FALSE(keyboard->tapGestureRecognizer());
    EXPECT_TRUE(keyboard->keyboardDismissView()->gestureRecognizers().empty());
    EXPECT_TRUE(recorder->calls.empty());

    // Typing with the keyboard down goes nowhere.
    EXPECT_FALSE(Application::shared().insertText("a"));
    keyboard->hide();
    EXPECT_EQ(dismissViewsOnScreen(), 0u);
}

TEST_F(KeyboardTest, BuiltFromALayoutItIsSetUpOnceAndTheFieldKeepsTakingTheKeyboard) {
    // Set-up from a layout leaves the field as the keyboard's only subview; making the keyboard
    // first responder hands the focus to the field.
    keyboard->awakeFromNib();
    EXPECT_EQ(keyboard->subviews().size(), 1u);
    EXPECT_TRUE(keyboard->canBecomeFirstResponder());
    EXPECT_TRUE(keyboard->becomeFirstResponder());
    EXPECT_TRUE(keyboard->textField()->isFirstResponder());
}

TEST_F(KeyboardTest, AKeyboardFreedWhileUpTakesItsDismissViewAlong) {
    keyboard->popup();
    ASSERT_EQ(dismissViewsOnScreen(), 1u);
    // Once the keyboard is off the screen and the last strong reference is dropped, the weak
    // pointer expires, and the screen has no subviews left.
    keyboard->removeFromSuperview();
    std::weak_ptr<KVKeyboard> weak = keyboard;
    keyboard.reset();
    EXPECT_TRUE(weak.expired());
    // Nothing invisible is left over the screen to swallow its touches.
    EXPECT_EQ(screen->view()->subviews().size(), 0u);
}
