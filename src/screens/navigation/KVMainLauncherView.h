#pragma once

#include <memory>
#include <vector>

#include "platform/ui/View.h"

class KVMainLauncherViewController;

// The launcher's view: the top bar (settings), the tiles in one row in the middle, and the bottom bar
// (signal, disconnect). It lays the bars and tiles out for whatever size it has.
class KVMainLauncherView : public platform::ui::View {
public:
    // Builds the tree, connects the screen's outlets and the tiles' and buttons' actions.
    static std::shared_ptr<KVMainLauncherView> make(KVMainLauncherViewController& owner);

    explicit KVMainLauncherView(const platform::graphics::Rect& frame) : View(frame) {}
    void layoutSubviews() override;

    // The tiles, left to right: remote desktop, touch pad, slide show, camera, upload.
    const std::vector<std::shared_ptr<platform::ui::View>>& tiles() const { return tiles_; }
    const std::shared_ptr<platform::ui::View>& settingButton() const { return setting_; }

private:
    std::shared_ptr<platform::ui::View> navibar_;
    std::shared_ptr<platform::ui::View> toolbar_;
    std::shared_ptr<platform::ui::View> content_;
    std::shared_ptr<platform::ui::View> setting_;
    std::vector<std::shared_ptr<platform::ui::View>> tiles_;
};
