#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace platform::ui {

// The text the user copied. It is kept here, and handed to the desktop's clipboard when a window host
// has connected one (setSystemWriter), so that it can be pasted into other programs.
class Pasteboard {
public:
    using Writer = std::function<void(const std::string& text)>;

    static Pasteboard& general();

    void setString(const std::string& text);
    std::string string() const;
    // What writes the text to the desktop's clipboard (the window host's); empty: none.
    void setSystemWriter(Writer writer);

private:
    mutable std::mutex mutex_;
    std::string text_;
    Writer writer_;
};

}  // namespace platform::ui
