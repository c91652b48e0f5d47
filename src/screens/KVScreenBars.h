#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The title and tool bars of the list screens (settings, photo groups and grid, upload list): one look
// and one set of sizes, so that the screens line up when the user moves between them.
namespace KVScreenBars {

inline constexpr double kTopBarHeight = 64;     // the status bar's 20 points and a bar of 44
inline constexpr double kBottomBarHeight = 60;
inline constexpr double kButtonHeight = 40;

struct TopBar {
    std::shared_ptr<platform::ui::View> bar;
    std::shared_ptr<platform::ui::Label> title;
    std::shared_ptr<platform::ui::Button> back;
};

// A bar across the top, `width` wide, with its back button at the left edge (`back` runs on a tap) and
// its title label in the middle (between the bar's buttons).
TopBar makeTopBar(double width, std::function<void()> back);
// A bar across the bottom of a screen of `height`.
std::shared_ptr<platform::ui::View> makeBottomBar(double width, double height);

// A text button on the stretchable button background, its title shrunk to fit, muted when disabled;
// `imageName` (optional) shows beside the title. `action` runs on a tap.
std::shared_ptr<platform::ui::Button> makeTextButton(const platform::graphics::Rect& frame, std::function<void()> action,
                                                     const char* imageName = nullptr);
// A button that is only its title, in the accent colour, on a clear background.
std::shared_ptr<platform::ui::Button> makeLinkButton(const platform::graphics::Rect& frame, std::function<void()> action);

// A button action that calls `method` on the screen while it lives (a button must not keep its screen).
template <class Screen>
std::function<void()> screenAction(const std::shared_ptr<Screen>& screen, void (Screen::*method)()) {
    std::weak_ptr<Screen> weak = screen;
    return [weak, method] {
        if (auto alive = weak.lock()) (alive.get()->*method)();
    };
}

}  // namespace KVScreenBars
