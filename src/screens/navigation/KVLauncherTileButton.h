#pragma once

#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

// A launcher tile: the tile background, the function's picture in the upper part and a caption under
// it — the button's own title, or a label of the screen's placed there.
class KVLauncherTileButton : public platform::ui::Button {
public:
    static constexpr const char* kBackgroundImage = "launcher_tile_bg.png";
    static constexpr const char* kPressedBackgroundImage = "launcher_tile_bg_pressed.png";

    explicit KVLauncherTileButton(const std::string& imageName);

    // A label shown as the caption (instead of the title).
    void setCaptionLabel(const std::shared_ptr<platform::ui::Label>& label);
    // Where the caption goes, in the tile's coordinates.
    platform::graphics::Rect captionFrame() const;

    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::Label> caption_;
};
