#pragma once

#include <SDL.h>

#include <functional>

namespace platform::host {

// The desktop keyboard as the app's keyboard and the device's buttons:
// - typed text goes to the first responder, and Backspace and Return (or Enter) as the phone keyboard
//   sends them;
// - F5, F6, F7 and F8 turn the device to portrait, portrait upside down, landscape left and landscape
//   right (what the device orientation reports; the window itself does not turn);
// - F12 asks for a picture of the window.
// Main thread only.
class KeyTranslator {
public:
    static constexpr SDL_Keycode kScreenshotKey = SDLK_F12;

    explicit KeyTranslator(std::function<void()> screenshot) : screenshot_(std::move(screenshot)) {}

    // Takes text input and key presses; false for any other event.
    bool handle(const SDL_Event& event);

private:
    std::function<void()> screenshot_;
};

}  // namespace platform::host
