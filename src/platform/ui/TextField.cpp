/*
 * An editable line of text: typed text is appended and Backspace removes the last code point, each
 * change offered first to the delegate as a code-point range, then followed by an editing-changed
 * action and a redraw. Drawing goes through TextLayout, and an edited text that overflows is
 * shifted left so its end and the caret stay visible.
 */
#include "platform/ui/TextField.h"

#include <cairo.h>

#include <algorithm>

#include "platform/graphics/ImageContext.h"
#include "platform/ui/TextLayout.h"

namespace platform::ui {

namespace {
// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is the two bytes C3 A9
// and counts as one.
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
void TextField::setPlaceholderColor(const Color& color) {
    placeholderColor_ = color;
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
    // One bullet per code point, not per byte, so a secure "é" shows a single dot.
    for (size_t i = 0; i < codePoints(text_); ++i) dots += "\u2022";
    return dots;
}

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!window() || !canBecomeFirstResponder()) return false;
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    // The delegate can refuse before Control takes the keyboard, and hears that editing began only
    // once Control has agreed.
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
    // The ending action goes out only when the field is owned by a shared_ptr.
    if (keep) sendActions(kControlEventEditingDidEnd);
    setNeedsDisplay();
    return true;
}

void TextField::insertText(const std::string& text) {
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    // Return never changes the text or resigns here; it only sends the on-exit action, when the
    // delegate accepts or there is none.
    if (text == "\n") {
        const bool accepted = !delegate() || delegate()->textFieldShouldReturn(*this);
        if (accepted) sendActions(kControlEventEditingDidEndOnExit);
        return;
    }
    // Appending is offered as an empty range at the end: with text "ab", inserting "c" asks for
    // location 2, length 0.
    if (auto d = delegate(); d && !d->shouldChangeCharactersInRange(*this, codePoints(text_), 0, text))
        return;
    text_ += text;
    sendActions(kControlEventEditingChanged);
    setNeedsDisplay();
}

void TextField::deleteBackward() {
    if (text_.empty()) return;
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    // Steps back from the last byte over continuation bytes to where the last code point starts:
    // for "aé" (61 C3 A9) cut goes from 2 to 1, the delegate sees location 1, and erase(1) drops
    // both bytes.
    size_t cut = text_.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) --cut;
    const size_t location = codePoints(text_.substr(0, cut));
    if (auto d = delegate(); d && !d->shouldChangeCharactersInRange(*this, location, 1, "")) return;
    text_.erase(cut);
    sendActions(kControlEventEditingChanged);
    setNeedsDisplay();
}

void TextField::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
    // Taken before the base class handles the touch; a tap that ends inside an enabled field takes
    // the keyboard.
    const bool inside = bounds().contains(touches.front()->locationInView(this));
    Control::touchesEnded(touches, event);
    if (inside && isEnabled()) becomeFirstResponder();
}

void TextField::draw(cairo_t* cr, const Rect& rect) {
    static const Color kCaretColor(0, 122 / 255.0, 1);
    constexpr double kCaretWidth = 2;
    // A 4-point margin on each side, dropped when the inset would leave a null rectangle.
    const Rect inner = rect.insetBy(4, 0).isNull() ? rect : rect.insetBy(4, 0);
    const bool editing = isEditing();
    const std::string shown = displayedText();
    const Color color = text_.empty() ? placeholderColor_ : color_;
    // Not editing, or the text fits: aligned in the field (cut with "…" when too long). Editing a text
    // too long for the field: on one line, moved left so that its end and the caret stay in view.
    TextLayout layout = TextLayout::make(shown, font_, inner.size.width, 1, alignment_);
    double x = inner.origin.x;
    if (editing && layout.isEllipsized()) {
        layout = TextLayout::make(shown, font_, TextLayout::kUnlimitedWidth, 1);
        const double caret = layout.endCaretRect().origin.x;
        // Puts the text's end a caret's width before the right edge, and never starts it right of
        // the margin: with the inner rect at x 4, width 100 and a text 150 wide, x is min(4, 104 -
        // 2 - 150) = -48.
        x = std::min(inner.origin.x, inner.maxX() - kCaretWidth - caret);
    }
    const double y = inner.midY() - layout.size().height / 2;
    cairo_save(cr);
    // Clips to the inner width but the full height, so the shifted text stays out of the margins.
    cairo_rectangle(cr, inner.origin.x, rect.origin.y, inner.size.width, rect.size.height);
    cairo_clip(cr);
    layout.draw(cr, {x, y}, color);
    if (editing) {
        // The caret stands after the text, or where typing starts when only the placeholder shows.
        const TextLayout typed =
            text_.empty() ? TextLayout::make("", font_, inner.size.width, 1, alignment_) : layout;
        const Rect caret = typed.endCaretRect();
        const double left =
            std::max(inner.origin.x, std::min(x + caret.origin.x, inner.maxX() - kCaretWidth));
        graphics::fillRect(cr, {left, y + caret.origin.y, kCaretWidth, caret.size.height}, kCaretColor);
    }
    cairo_restore(cr);
}

}  // namespace platform::ui
