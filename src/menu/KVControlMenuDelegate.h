#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/TableView.h"

// What the screen that fills the control menu hears from it, on the main thread. The two row
// operations are required; the rest are optional and do nothing unless overridden.
class KVControlMenuDelegate {
public:
    virtual ~KVControlMenuDelegate() = default;

    // A row was chosen (a toggle row too, when it was turned on).
    virtual void menuListDidSelectedAtIndex(const platform::ui::IndexPath& indexPath) = 0;
    // The toggle row that was on was chosen again and is now off.
    virtual void menuListDidDeselectedAtIndex(const platform::ui::IndexPath& indexPath) = 0;

    // The colour panel's buttons.
    virtual void redButtonDidClicked(platform::ui::Button& button) { (void)button; }
    virtual void greenButtonDidClicked(platform::ui::Button& button) { (void)button; }
    virtual void blueButtonDidClicked(platform::ui::Button& button) { (void)button; }
    virtual void eraserButtonDidClicked(platform::ui::Button& button) { (void)button; }

    // The panel was opened.
    virtual void menuListViewDidShown() {}
};
