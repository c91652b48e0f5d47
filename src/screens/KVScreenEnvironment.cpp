/*
 * Fills in the services the screens work with. resolved() copies the environment and puts a
 * process-wide service or a default hook into each empty slot. transfers() and photos() are left
 * out of that: they choose between a set member and the shared instance on every call. localized()
 * falls back to the key itself, so even an unresolved environment gives text.
 */
#include "screens/KVScreenEnvironment.h"

#include "link/KVNodeManager.h"
#include "media/KVFileInfoStore.h"
#include "menu/KVControlMenu.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Reachability.h"
#include "platform/system/URLOpener.h"
#include "platform/ui/Storyboard.h"
#include "screens/connect/KVQRCodeDecoder.h"
#include "transfer/KVFileTransmitManager.h"

// Members already set, such as a test's own, are kept and only empty ones are replaced, so
// resolving a resolved copy changes nothing.
KVScreenEnvironment KVScreenEnvironment::resolved() const {
    KVScreenEnvironment env = *this;
    if (!env.nodeManager) env.nodeManager = KVNodeManager::sharedInstance().shared_from_this();
    if (!env.reachability) env.reachability = &platform::system::Reachability::localWiFi();
    if (!env.analytics) env.analytics = &platform::analytics::UsageAnalytics::shared();
    if (!env.bundle) env.bundle = &platform::foundation::Bundle::main();
    if (!env.center) env.center = &platform::foundation::NotificationCenter::defaultCenter();
    if (!env.defaults) env.defaults = &platform::foundation::UserDefaults::standard();
    if (!env.storyboard) env.storyboard = &platform::ui::Storyboard::main();
    if (!env.removeControlMenuKeepingItems)
        env.removeControlMenuKeepingItems = [] { KVControlMenu::sharedInstance().removeAndClearItems(false); };
    if (!env.showControlMenu) env.showControlMenu = [] { KVControlMenu::sharedInstance().show(); };
    if (!env.openURL) env.openURL = platform::system::openURL;
    if (!env.decodeQRCode) env.decodeQRCode = [](const std::string& code) { return KVQRCodeDecoder::decodeString(code); };
    return env;
}

// A set member wins; otherwise the shared manager is fetched at this call, not stored in the
// environment.
std::shared_ptr<KVFileTransmitManager> KVScreenEnvironment::transfers() const {
    return transferManager ? transferManager : KVFileTransmitManager::sharedInstance().shared_from_this();
}

std::shared_ptr<KVFileInfoStore> KVScreenEnvironment::photos() const {
    return fileInfoStore ? fileInfoStore : KVFileInfoStore::sharedInstance().shared_from_this();
}

// With no bundle, as in an environment that was never resolved, the key comes back unchanged:
// localized("ok") gives "ok".
std::string KVScreenEnvironment::localized(const std::string& key) const {
    return bundle ? bundle->localizedString(key) : key;
}
