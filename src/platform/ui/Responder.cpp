/*
 * Keeps one first responder in a file-level pointer that the class reads and swaps. Touch events a
 * responder does not override go to its next responder, and a destroyed responder clears the
 * pointer.
 */
#include "platform/ui/Responder.h"

namespace platform::ui {

namespace {
Responder*& firstResponder() {
    // Not an owner: it only points at a live responder, cleared by the destructor.
    static Responder* responder = nullptr;  // main thread only
    return responder;
}
}  // namespace

Responder::~Responder() {
    // Leaves no dangling first responder behind.
    if (firstResponder() == this) firstResponder() = nullptr;
}

void Responder::touchesBegan(const TouchSet& touches, const TouchEvent& event) {
    // The default passes the touches on until a responder that handles them, or the end of the
    // chain.
    if (Responder* next = nextResponder()) next->touchesBegan(touches, event);
}
void Responder::touchesMoved(const TouchSet& touches, const TouchEvent& event) {
    if (Responder* next = nextResponder()) next->touchesMoved(touches, event);
}
void Responder::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
    if (Responder* next = nextResponder()) next->touchesEnded(touches, event);
}
void Responder::touchesCancelled(const TouchSet& touches, const TouchEvent& event) {
    if (Responder* next = nextResponder()) next->touchesCancelled(touches, event);
}

bool Responder::becomeFirstResponder() {
    if (firstResponder() == this) return true;
    if (!canBecomeFirstResponder()) return false;
    // If the current holder refuses to resign, it keeps the focus and this call fails.
    if (Responder* current = firstResponder(); current && !current->resignFirstResponder()) return false;
    firstResponder() = this;
    return true;
}

bool Responder::resignFirstResponder() {
    // Resigning when not the first responder succeeds without changing anything.
    if (firstResponder() != this) return true;
    if (!canResignFirstResponder()) return false;
    firstResponder() = nullptr;
    return true;
}

bool Responder::isFirstResponder() const { return firstResponder() == this; }

Responder* Responder::currentFirstResponder() { return firstResponder(); }

}  // namespace platform::ui
