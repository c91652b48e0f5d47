#pragma once

#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

namespace KVControlActions {

// Runs the screen's action when the control is tapped (touch up inside). The screen owns the view the
// control lies in, so the control holds the screen weakly.
template <class Screen>
void connect(platform::ui::Control& control, Screen& screen, void (Screen::*action)()) {
    std::weak_ptr<platform::ui::ViewController> weak = screen.shared_from_this();
    control.addTarget(platform::ui::kControlEventTouchUpInside,
                      [weak, action](platform::ui::Control&, const platform::ui::TouchEvent*) {
                          if (auto owner = std::static_pointer_cast<Screen>(weak.lock())) ((*owner).*action)();
                      });
}

}  // namespace KVControlActions
