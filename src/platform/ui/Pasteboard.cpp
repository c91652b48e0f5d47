/*
 * Holds one process-wide copied text behind a mutex and passes each new text to the desktop
 * writer, when one is set.
 */
#include "platform/ui/Pasteboard.h"

namespace platform::ui {

Pasteboard& Pasteboard::general() {
    static Pasteboard board;
    return board;
}

void Pasteboard::setString(const std::string& text) {
    Writer writer;
    {
        std::lock_guard lock(mutex_);
        text_ = text;
        writer = writer_;
    }
    // The writer runs after the lock is released, so a writer that reads string() back cannot
    // deadlock.
    if (writer) writer(text);
}

std::string Pasteboard::string() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void Pasteboard::setSystemWriter(Writer writer) {
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

}  // namespace platform::ui
