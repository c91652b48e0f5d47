/*
 * Routes SDL text and key events to the shared application. Typed text, Backspace and Return or
 * keypad Enter become editing calls. F5 to F8 set the device orientation the app reports. The
 * screenshot key calls the callback given at construction.
 */
#include "platform/host/KeyTranslator.h"

#include "platform/foundation/KVLog.h"
#include "platform/ui/Application.h"

namespace platform::host {

using ui::DeviceOrientation;

namespace {
// Returns false for any other key and leaves orientation unset, so the caller must test the result
// before reading it.
bool orientationForKey(SDL_Keycode key, DeviceOrientation& orientation) {
    switch (key) {
    case SDLK_F5: orientation = DeviceOrientation::Portrait; return true;
    case SDLK_F6: orientation = DeviceOrientation::PortraitUpsideDown; return true;
    case SDLK_F7: orientation = DeviceOrientation::LandscapeLeft; return true;
    case SDLK_F8: orientation = DeviceOrientation::LandscapeRight; return true;
    default: return false;
    }
}
}  // namespace

bool KeyTranslator::handle(const SDL_Event& event) {
    auto& app = ui::Application::shared();
    if (event.type == SDL_TEXTINPUT) {
        app.insertText(event.text.text);
        return true;
    }
    // A key release is consumed but does nothing; any other event returns false so another handler
    // can take it.
    if (event.type != SDL_KEYDOWN) return event.type == SDL_KEYUP;
    const SDL_Keycode key = event.key.keysym.sym;
    switch (key) {
    case SDLK_BACKSPACE: app.deleteBackward(); return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: app.pressReturn(); return true;
    default: break;
    }
    // Held Backspace and Return keep repeating, but a held F-key turns the device or takes a
    // picture only once.
    if (event.key.repeat) return true;
    if (key == kScreenshotKey) {
        if (screenshot_) screenshot_();
        return true;
    }
    DeviceOrientation orientation;
    if (orientationForKey(key, orientation)) {
        KVLog("device orientation %d", static_cast<int>(orientation));
        app.setDeviceOrientation(orientation);
    }
    return true;
}

}  // namespace platform::host
