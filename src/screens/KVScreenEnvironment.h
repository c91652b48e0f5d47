#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

class KVFileInfoStore;
class KVFileTransmitManager;
class KVNodeManager;

namespace platform::analytics {
class UsageAnalytics;
}
namespace platform::foundation {
class Bundle;
class NotificationCenter;
class UserDefaults;
}  // namespace platform::foundation
namespace platform::system {
class Reachability;
}
namespace platform::ui {
class Storyboard;
}

// What the screens work with. Empty members get the process-wide ones (see resolved()); a test hands
// in a graph of its own: a node manager on loopback, its notification center, a string table.
struct KVScreenEnvironment {
    std::shared_ptr<KVNodeManager> nodeManager;
    platform::system::Reachability* reachability = nullptr;
    platform::analytics::UsageAnalytics* analytics = nullptr;
    const platform::foundation::Bundle* bundle = nullptr;
    // Where the node manager's and the reachability notifications are observed.
    platform::foundation::NotificationCenter* center = nullptr;
    platform::foundation::UserDefaults* defaults = nullptr;
    // Where screens are made by identifier.
    platform::ui::Storyboard* storyboard = nullptr;

    // The control menu under the lock mask: taken off the screen keeping its items, and shown again.
    std::function<void()> removeControlMenuKeepingItems;
    std::function<void()> showControlMenu;

    // The transfer engine and the photo-library services the upload screens work with; empty: the
    // process-wide ones, made only when a screen first asks (see transfers() and photos()).
    std::shared_ptr<KVFileTransmitManager> transferManager;
    std::shared_ptr<KVFileInfoStore> fileInfoStore;
    // Asks the desktop to open a web address; `completion(opened)` may come on any thread.
    std::function<void(const std::string& url, std::function<void(bool opened)> completion)> openURL;

    // Reads a scanned QR code: a dictionary with "iparray" (dotted addresses) and "uidsuffix" when the
    // text has them (KVQRCodeDecoder unless a test sets another).
    std::function<nlohmann::json(const std::string& code)> decodeQRCode;

    // A copy with every empty member filled in.
    KVScreenEnvironment resolved() const;

    std::shared_ptr<KVFileTransmitManager> transfers() const;
    std::shared_ptr<KVFileInfoStore> photos() const;

    // The text of a localization key from the bundle's string table.
    std::string localized(const std::string& key) const;
};
