/*
 * Holds the one application state: key window, known windows, device, status bar and screen
 * settings. Windows are held weakly, so a window drops out of windows() once its last owner
 * releases it. Key-window and orientation changes are announced through the default
 * NotificationCenter. Screen and status-bar orientation changes push the recomputed screenBounds
 * into windows. Keyboard input is forwarded to the current first responder.
 */
#include "platform/ui/Application.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Responder.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

Application& Application::shared() {
    static Application app;
    return app;
}

// The preferred image scale is set at construction, so images loaded before any setScreen call
// already use scale 2.
Application::Application() { graphics::Image::setPreferredScale(scale_); }

void Application::resetForTesting() {
    keyWindow_.reset();
    windows_.clear();
    deviceKind_ = DeviceKind::Tablet;
    deviceOrientation_ = DeviceOrientation::LandscapeLeft;
    statusBarOrientation_ = InterfaceOrientation::LandscapeRight;
    statusBarStyle_ = StatusBarStyle::Default;
    statusBarHidden_ = false;
    statusBarAnimation_ = StatusBarAnimation::None;
    screenSize_ = {1024, 768};
    scale_ = 2.0;
    graphics::Image::setPreferredScale(scale_);
}

void Application::setKeyWindow(const std::shared_ptr<Window>& window) {
    // changed is computed before the assignment, so the notification goes out only when a
    // different non-null window becomes key.
    const bool changed = keyWindow_.lock() != window;
    keyWindow_ = window;
    // Expired entries are pruned first, so a window that is made key again is appended only once.
    std::erase_if(windows_, [](const auto& w) { return w.expired(); });
    if (std::none_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.lock() == window; }))
        windows_.push_back(window);
    if (changed && window)
        foundation::NotificationCenter::defaultCenter().post(kWindowDidBecomeKeyNotification, nullptr, window.get());
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& w : windows_)
        if (auto s = w.lock()) out.push_back(s);
    return out;
}

void Application::setDeviceOrientation(DeviceOrientation orientation) {
    if (orientation == deviceOrientation_) return;
    deviceOrientation_ = orientation;
    foundation::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
    // The platform asks the window's root screen whether to turn the interface; a desktop window keeps
    // its interface as it is whatever the answer, but screens that stay fixed learn the turn this way.
    if (auto window = keyWindow()) {
        if (auto root = window->rootViewController()) (void)root->shouldAutorotate();
    }
}

graphics::Rect Application::screenBounds() const {
    // Example: a size of 768 × 1024 with LandscapeRight gives bounds of 1024 × 768.
    const double longSide = std::max(screenSize_.width, screenSize_.height);
    const double shortSide = std::min(screenSize_.width, screenSize_.height);
    const bool landscape = statusBarOrientation_ == InterfaceOrientation::LandscapeLeft ||
                           statusBarOrientation_ == InterfaceOrientation::LandscapeRight;
    return landscape ? graphics::Rect{0, 0, longSide, shortSide} : graphics::Rect{0, 0, shortSide, longSide};
}

void Application::setScreen(graphics::Size size, double scale) {
    screenSize_ = size;
    // A scale of zero or below is treated as 1.
    scale_ = scale > 0 ? scale : 1.0;
    graphics::Image::setPreferredScale(scale_);
    // Only the key window is resized here, whereas a status-bar orientation change resizes every
    // live window.
    if (auto w = keyWindow()) w->setFrame(screenBounds());
}

void Application::setStatusBarHidden(bool hidden, StatusBarAnimation animation) {
    statusBarHidden_ = hidden;
    statusBarAnimation_ = animation;
}

void Application::setStatusBarOrientation(InterfaceOrientation orientation) {
    if (orientation == statusBarOrientation_) return;
    statusBarOrientation_ = orientation;
    // Windows are resized before the notification is posted, so observers see the new frames.
    for (const auto& w : windows()) w->setFrame(screenBounds());
    foundation::NotificationCenter::defaultCenter().post(kStatusBarOrientationDidChangeNotification);
}

bool Application::insertText(const std::string& text) {
    Responder* r = Responder::currentFirstResponder();
    if (!r) return false;
    r->insertText(text);
    return true;
}

bool Application::deleteBackward() {
    Responder* r = Responder::currentFirstResponder();
    if (!r) return false;
    r->deleteBackward();
    return true;
}

bool Application::pressReturn() { return insertText("\n"); }

bool Application::pressKey(int key) {
    if (key == 8) return deleteBackward();
    if (key == 13) return pressReturn();
    // After the Backspace and Return cases, only values 1..127 become a single character; for
    // example, 65 inserts "A". Zero, negatives and larger values return false without reaching any
    // responder.
    if (key <= 0 || key > 0x7f) return false;
    return insertText(std::string(1, static_cast<char>(key)));
}

}  // namespace platform::ui
