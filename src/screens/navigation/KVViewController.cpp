#include "screens/navigation/KVViewController.h"

#include "platform/ui/Application.h"

void KVViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The view already fills the screen, status bar included. The bar's own background cannot be
    // reached here, so only its style is set.
    platform::ui::Application::shared().setStatusBarStyle(platform::ui::StatusBarStyle::LightContent);
}
