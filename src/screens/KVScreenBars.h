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
};

// A bar across the top, `width` wide, with its title label in the middle (between the bar's buttons).
TopBar makeTopBar(double width);
// A bar across the bottom of a screen of `height`.
std::shared_ptr<platform::ui::View> makeBottomBar(double width, double height);

// A text button on the stretchable button background, its title shrunk to fit, muted when disabled;
// `imageName` (optional) shows beside the title. `action` runs on a tap.
std::shared_ptr<platform::ui::Button> makeTextButton(const platform::graphics::Rect& frame, std::function<void()> action,
                                                     const char* imageName = nullptr);
// A button that is only its title, in the accent colour, on a clear background.
std::shared_ptr<platform::ui::Button> makeLinkButton(const platform::graphics::Rect& frame, std::function<void()> action);
// The back button at the bar's left edge.
std::shared_ptr<platform::ui::Button> makeBackButton(std::function<void()> action);

}  // namespace KVScreenBars
