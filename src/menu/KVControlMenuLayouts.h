#pragma once

#include "platform/graphics/Geometry.h"

// The control menu's layouts, registered by name: "ControlMenuView" (the dot, the panel with the
// list, the colour panel, in that order; the owner's list, dot image and colour actions connected)
// and "ControlMenuCell" (one row). Sizes follow the device kind.
namespace KVControlMenuLayouts {

inline constexpr const char* kMenuViewNib = "ControlMenuView";
inline constexpr const char* kCellNib = "ControlMenuCell";
inline constexpr const char* kCellIdentifier = "ControlMenuCell";

inline constexpr const char* kPanelBackgroundImage = "controlmenu_bg.png";
inline constexpr const char* kSelectedRowBackgroundImage = "controlmenu_selected_bg.png";
inline constexpr const char* kDotImage = "controlmenu_dot.png";
inline constexpr const char* kRedButtonImage = "controlmenu_color_red.png";
inline constexpr const char* kGreenButtonImage = "controlmenu_color_green.png";
inline constexpr const char* kBlueButtonImage = "controlmenu_color_blue.png";
inline constexpr const char* kEraserButtonImage = "controlmenu_color_eraser.png";

struct Metrics {
    double dotSide;
    double panelWidth;
    double rowHeight;
    double iconSide;
    double titleFontSize;
    double colourButtonSide;
    double colourButtonSpacing;
};
// The sizes for the current device kind (tablet or phone).
Metrics metrics();

// Registers both layouts (again, when a test cleared them).
void registerLayouts();

}  // namespace KVControlMenuLayouts
