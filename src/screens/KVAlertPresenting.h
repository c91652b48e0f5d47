#pragma once

#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"

// Shows the alert a screen keeps in `slot`: at once when the screen is on a window, else once it is there
// (asked while the screen is still being put on the window, so the screen does not cover it). An alert the
// screen dropped or replaced meanwhile is not shown.
template <class Screen>
void showAlertOnceOnWindow(const std::shared_ptr<Screen>& screen,
                           std::shared_ptr<platform::ui::AlertView> Screen::*slot) {
    const auto alert = (*screen).*slot;
    if (!alert) return;
    if (screen->isViewLoaded() && screen->view()->window()) {
        alert->show();
        return;
    }
    std::weak_ptr<Screen> weak = screen;
    platform::foundation::RunLoop::main().async([weak, slot, alert] {
        auto shown = weak.lock();
        if (shown && (*shown).*slot == alert) alert->show();
    });
}
