#include "platform/ui/TextField.h"

namespace platform::ui {

namespace {
size_t codePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
}  // namespace

TextField::TextField() = default;

TextField::TextField(const Rect& frame) : Control(frame) {}

void TextField::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}
void TextField::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    setNeedsDisplay();
}
void TextField::setSecureTextEntry(bool secure) {
    secure_ = secure;
    setNeedsDisplay();
}
void TextField::setFont(const Font& font) {
    font_ = font;
    setNeedsDisplay();
}
void TextField::setTextColor(const Color& color) {
    color_ = color;
    setNeedsDisplay();
}
void TextField::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}

std::string TextField::displayedText() const {
    if (text_.empty()) return placeholder_;
    if (!secure_) return text_;
    std::string dots;
    for (size_t i = 0; i < codePoints(text_); ++i) dots += "\u2022";
    return dots;
}

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!window() || !canBecomeFirstResponder()) return false;
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
    if (!Control::becomeFirstResponder()) return false;
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    sendActions(kControlEventEditingDidBegin);
    setNeedsDisplay();
    return true;
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto keep = weak_from_this().lock();
    if (auto d = delegate(); d && !d->textFieldShouldEndEditing(*this)) return false;
    if (!Control::resignFirstResponder()) return false;
    if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    if (keep) sendActions(kControlEventEditingDidEnd);
    setNeedsDisplay();
    return true;
}

void TextField::insertText(const std::string& text) {
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    if (text == "\n") {
        const bool accepted = !delegate() || delegate()->textFieldShouldReturn(*this);
        if (accepted) sendActions(kControlEventEditingDidEndOnExit);
        return;
    }
    if (auto d = delegate(); d && !d->shouldChangeCharacters(*this, codePoints(text_), 0, text)) return;
    text_ += text;
    sendActions(kControlEventEditingChanged);
    setNeedsDisplay();
}

void TextField::deleteBackward() {
    if (text_.empty()) return;
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    size_t cut = text_.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) --cut;
    const size_t location = codePoints(text_.substr(0, cut));
    if (auto d = delegate(); d && !d->shouldChangeCharacters(*this, location, 1, "")) return;
    text_.erase(cut);
    sendActions(kControlEventEditingChanged);
    setNeedsDisplay();
}

void TextField::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
    const bool inside = bounds().contains(touches.front()->locationInView(this));
    Control::touchesEnded(touches, event);
    if (inside && isEnabled()) becomeFirstResponder();
}

void TextField::draw(cairo_t* cr, const Rect& rect) {
    const Color c = text_.empty() ? Color::gray() : color_;
    const Rect inner = rect.insetBy(4, 0);
    TextLayout::draw(cr, {displayedText()}, font_, c, inner.isNull() ? rect : inner, alignment_);
}

}  // namespace platform::ui
