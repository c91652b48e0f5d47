#pragma once

#include <memory>

#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace screentest {

// `screen` as a phone shows it: a 568 × 320 point screen at 2×, in a key window of its own.
inline std::shared_ptr<platform::ui::Window> showOnPhone(const std::shared_ptr<platform::ui::ViewController>& screen) {
    auto& app = platform::ui::Application::shared();
    app.setDeviceKind(platform::ui::DeviceKind::Phone);
    app.setScreen({568, 320}, 2.0);
    auto window = std::make_shared<platform::ui::Window>();
    window->makeKeyAndVisible();
    window->setRootViewController(screen);
    return window;
}

}  // namespace screentest
