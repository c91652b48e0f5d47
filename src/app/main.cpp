#include <memory>

#include "app/KVAppDelegate.h"
#include "link/KVLinkConfig.h"
#include "link/KVLinkEnvironment.h"
#include "platform/foundation/KVLog.h"
#include "platform/system/Application.h"

// Launches the app, makes it active, runs the main run loop until SIGINT or SIGTERM, then resigns
// active and enters the background before a clean exit.
int main() {
    KVLog("kavelin started");
    // Development only: the environment may point the link at a simulated display on this host.
    KVLinkConfig::setShared(KVLinkConfigApplyingEnvironment(KVLinkConfig::shared()));
    const int status = platform::system::Application::shared().run(std::make_shared<KVAppDelegate>());
    KVLog("kavelin stopped");
    return status;
}
