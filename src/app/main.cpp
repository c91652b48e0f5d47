#include <cstdio>
#include <cstring>
#include <memory>

#include "app/KVAppDelegate.h"
#include "link/KVLinkConfig.h"
#include "link/KVLinkEnvironment.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/host/WindowHost.h"
#include "platform/system/Application.h"
#include "platform/system/DescriptorLimit.h"

// Launches the app, makes it active and shows its key window in a desktop window (unless started with
// --headless or without a display server), runs the main run loop until SIGINT, SIGTERM or the window's
// close, then resigns active and enters the background before a clean exit.
int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else {
            std::fprintf(stderr, "usage: %s [--headless]\n", argv[0]);
            return 2;
        }
    }
    KVLog("kavelin started");
    // Before the transport is made: it keeps the display's connections within what the limit leaves.
    platform::system::raiseDescriptorLimit();

    // The window opens once the app delegate has made the key window.
    std::unique_ptr<platform::host::WindowHost> host;
    auto launched = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        platform::system::kApplicationDidFinishLaunchingNotification,
        [&](const platform::foundation::Notification&) {
            if (!headless) host = platform::host::WindowHost::open();
        });

    // Development only: the environment may move the app's own ports and point the link at a simulated
    // display on this host.
    KVLinkConfig::setShared(KVLinkConfigApplyingEnvironment(KVLinkConfig::shared()));
    const int status = platform::system::Application::shared().run(std::make_shared<KVAppDelegate>());
    host.reset();
    KVLog("kavelin stopped");
    return status;
}
