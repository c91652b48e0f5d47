#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Image.h"

// One row of the control menu: its icon (and the icon shown while disabled), its title as the screen
// localised it, and the flags the screens and the menu keep on it.
class KVControlMenuItem {
public:
    // Enabled, not playing, not selected, no disabled icon.
    KVControlMenuItem(const std::string& imageName, std::string title);
    KVControlMenuItem(const std::string& enabledImageName, const std::string& disabledImageName, bool enabled,
                      std::string title);

    const platform::graphics::ImagePtr& iconImage() const { return iconImage_; }
    void setIconImage(platform::graphics::ImagePtr image) { iconImage_ = std::move(image); }
    const std::string& titleString() const { return titleString_; }
    void setTitleString(std::string title) { titleString_ = std::move(title); }
    const platform::graphics::ImagePtr& disabledIconImage() const { return disabledIconImage_; }
    void setDisabledIconImage(platform::graphics::ImagePtr image) { disabledIconImage_ = std::move(image); }

    // A disabled row shows its disabled icon and takes no touches.
    bool isStateEnabled() const { return stateEnabled_; }
    void setStateEnabled(bool enabled) { stateEnabled_ = enabled; }
    // Kept by the screens only (a show that runs).
    bool isPlaying() const { return playing_; }
    void setPlaying(bool playing) { playing_ = playing; }
    // The start/end-show row of the slide-show and document screens: playing, it offers to end the show
    // (`endTitle`, the finish icon); otherwise to start it (`startTitle`, the start icon).
    void showPlayStop(bool playing, std::string startTitle, std::string endTitle);
    // A toggle row that is on.
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }

private:
    platform::graphics::ImagePtr iconImage_;
    std::string titleString_;
    platform::graphics::ImagePtr disabledIconImage_;
    bool stateEnabled_ = true;
    bool playing_ = false;
    bool selected_ = false;
};

using KVControlMenuItemPtr = std::shared_ptr<KVControlMenuItem>;
