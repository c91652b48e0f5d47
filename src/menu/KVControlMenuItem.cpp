/*
 * Builds control-menu rows, loading their icons by name when constructed, and switches the
 * start/end-show row between its two looks.
 */
#include "menu/KVControlMenuItem.h"

using platform::graphics::Image;

KVControlMenuItem::KVControlMenuItem(const std::string& imageName, std::string title)
    : iconImage_(Image::named(imageName)), titleString_(std::move(title)) {}

KVControlMenuItem::KVControlMenuItem(const std::string& enabledImageName, const std::string& disabledImageName,
                                     bool enabled, std::string title)
    : iconImage_(Image::named(enabledImageName)),
      titleString_(std::move(title)),
      disabledIconImage_(Image::named(disabledImageName)),
      stateEnabled_(enabled) {}

void KVControlMenuItem::showPlayStop(bool playing, std::string startTitle, std::string endTitle) {
    playing_ = playing;
    // Only the playing flag, the icon and the title change; the disabled icon and the enabled
    // state stay as they were.
    iconImage_ =
        Image::named(playing ? "controlmenu_finish_playing_enabled.png" : "controlmenu_start_playing.png");
    titleString_ = std::move(playing ? endTitle : startTitle);
}
