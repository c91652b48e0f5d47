#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/Window.h"

namespace platform::ui {

enum class DeviceKind { Tablet, Phone };

// The phone platform's interface orientation numbers (the status bar's).
enum class InterfaceOrientation : int {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3,
    LandscapeLeft = 4,
};

// The platform's device orientation numbers.
enum class DeviceOrientation : int {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6,
};

enum class StatusBarStyle : int { Default = 0, LightContent = 1 };

// How the status bar goes away or comes back.
enum class StatusBarAnimation : int { None = 0, Fade = 1, Slide = 2 };

// Orientation masks of supportedInterfaceOrientations().
enum OrientationMask : unsigned {
    kOrientationMaskPortrait = 1 << 1,
    kOrientationMaskLandscapeRight = 1 << 3,
    kOrientationMaskLandscapeLeft = 1 << 4,
    kOrientationMaskLandscape = kOrientationMaskLandscapeLeft | kOrientationMaskLandscapeRight,  // 0x18
};

// Posted (no sender, no user info) when the status bar's orientation changes.
inline constexpr const char* kStatusBarOrientationDidChangeNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
// Posted with the window as sender when a different window becomes the key window.
inline constexpr const char* kWindowDidBecomeKeyNotification = "UIWindowDidBecomeKeyNotification";
// Posted (no sender, no user info) when the device's orientation changes.
inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

// The application as the screens see it: the key window (with its root screen and what that presents),
// the status bar, the device and the screen. The device kind, the screen size in points and its scale
// are settings (default: a tablet in landscape, 1024 × 768 points at scale 2). Main thread only.
class Application {
public:
    static Application& shared();

    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
    void setKeyWindow(const std::shared_ptr<Window>& window);
    // Windows made key so far that still exist, oldest first.
    std::vector<std::shared_ptr<Window>> windows() const;

    // The system version text; "9.0" (the modern behaviour: window coordinates follow the interface).
    std::string systemVersion() const { return "9.0"; }

    DeviceKind deviceKind() const { return deviceKind_; }
    void setDeviceKind(DeviceKind kind) { deviceKind_ = kind; }
    bool isTablet() const { return deviceKind_ == DeviceKind::Tablet; }
    DeviceOrientation deviceOrientation() const { return deviceOrientation_; }
    // Posts kDeviceOrientationDidChangeNotification when it changes.
    void setDeviceOrientation(DeviceOrientation orientation);

    InterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
    // Landscape (3 or 4) or portrait; the screen's bounds follow (width and height exchange between
    // portrait and landscape), the key window takes them, and kStatusBarOrientationDidChangeNotification
    // is posted when it changed.
    void setStatusBarOrientation(InterfaceOrientation orientation);
    StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(StatusBarStyle style) { statusBarStyle_ = style; }
    bool isStatusBarHidden() const { return statusBarHidden_; }
    // Hides or shows the status bar; `animation` says how (kept until the next call, for whoever draws
    // the bar).
    void setStatusBarHidden(bool hidden, StatusBarAnimation animation = StatusBarAnimation::None);
    StatusBarAnimation statusBarAnimation() const { return statusBarAnimation_; }

    // The screen: bounds in points as the user sees it (landscape: wider than high), pixels per point.
    graphics::Rect screenBounds() const;
    double screenScale() const { return scale_; }
    // Sets the screen's size in points (either way round; the orientation decides which is the width)
    // and its scale; named images prefer "@2x" files from scale 2 on.
    void setScreen(graphics::Size size, double scale);

    // Typing, as the keyboard would deliver it to the first responder: text, Backspace, Return.
    // Each returns false when no responder takes the keyboard.
    bool insertText(const std::string& text);
    bool deleteBackward();
    bool pressReturn();
    // A key value as the phone keyboard sends it (8 Backspace, 13 Return, else the character).
    bool pressKey(int key);

    // Resets everything to the defaults (tests).
    void resetForTesting();

private:
    Application();

    std::weak_ptr<Window> keyWindow_;
    std::vector<std::weak_ptr<Window>> windows_;
    DeviceKind deviceKind_ = DeviceKind::Tablet;
    DeviceOrientation deviceOrientation_ = DeviceOrientation::LandscapeLeft;
    InterfaceOrientation statusBarOrientation_ = InterfaceOrientation::LandscapeRight;
    StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
    bool statusBarHidden_ = false;
    StatusBarAnimation statusBarAnimation_ = StatusBarAnimation::None;
    graphics::Size screenSize_{1024, 768};
    double scale_ = 2.0;
};

}  // namespace platform::ui
