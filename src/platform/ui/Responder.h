#pragma once

#include <string>

#include "platform/ui/Touch.h"

namespace platform::ui {

// Something that can take touches and the keyboard focus: views and screens. Touches a responder
// does not handle go on to its next responder (a view's screen when it is that screen's root view,
// else its superview). Only one responder is the first responder (holds the keyboard focus) at a time.
class Responder {
public:
    virtual ~Responder();

    virtual Responder* nextResponder() const { return nullptr; }

    virtual void touchesBegan(const TouchSet& touches, const TouchEvent& event);
    virtual void touchesMoved(const TouchSet& touches, const TouchEvent& event);
    virtual void touchesEnded(const TouchSet& touches, const TouchEvent& event);
    virtual void touchesCancelled(const TouchSet& touches, const TouchEvent& event);

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // Takes the focus from the current first responder (which must agree to resign).
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    static Responder* currentFirstResponder();

    // Typing, delivered to the first responder: text (a Return arrives as "\n") and Backspace.
    virtual void insertText(const std::string& text) { (void)text; }
    virtual void deleteBackward() {}
};

}  // namespace platform::ui
