#pragma once

#include "platform/ui/ViewController.h"

// The base of most screens: full screen under the status bar, light status-bar content, landscape only.
class KVViewController : public platform::ui::ViewController {
public:
    void viewDidLoad() override;

    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }
    unsigned supportedInterfaceOrientations() const override { return platform::ui::kOrientationMaskLandscape; }
};
