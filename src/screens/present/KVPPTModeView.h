#pragma once

#include <memory>

#include "platform/ui/View.h"

class KVPPTModeViewController;

// The mode chooser's view: the title bar (back, title), the list of modes on the left and the play
// button with its caption on the right. It lays them out for whatever size it has.
class KVPPTModeView : public platform::ui::View {
public:
    // Builds the tree, connects the screen's outlets and the buttons' actions.
    static std::shared_ptr<KVPPTModeView> make(KVPPTModeViewController& owner);

    explicit KVPPTModeView(const platform::graphics::Rect& frame) : View(frame) {}
    void layoutSubviews() override;

    // The rows' height.
    static double rowHeight();

private:
    std::weak_ptr<KVPPTModeViewController> owner_;
};
