#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/KVNodeManager.h"
#include "link/KVProtocolHandler.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/Application.h"
#include "platform/system/Reachability.h"
#include "platform/system/WifiNetwork.h"
#include "platform/ui/Window.h"
#include "screens/KVScreenEnvironment.h"

// The information-list key of the usage-analytics client's application key.
inline constexpr const char* KVAnalyticsAppKeyInfoKey = "KVAnalyticsAppKey";

// What the app delegate works with. Empty members get the process-wide ones: the protocol handler and
// node manager singletons (made on first use, at launch), the transfer-engine hook, the local Wi-Fi
// reachability notifier, the system's Wi-Fi network source, the analytics client, the main bundle and
// the default notification center.
struct KVAppDelegateEnvironment {
    std::function<KVProtocolHandler&()> protocolHandler;
    std::function<KVNodeManager&()> nodeManager;
    std::function<void()> createTransferEngine;
    platform::system::Reachability* reachability = nullptr;
    platform::system::WifiNetworkSource* wifiNetworkSource = nullptr;
    platform::analytics::UsageAnalytics* analytics = nullptr;
    const platform::foundation::Bundle* bundle = nullptr;
    platform::foundation::NotificationCenter* center = nullptr;
    // What the screens work with beyond the above (which they share with the delegate).
    KVScreenEnvironment screens;
};

// The application's delegate: wires the link together at launch and switches listening on and off with
// the life cycle. Listening and the reachability notifier run exactly while the app is active; a change
// of Wi-Fi network while inactive is announced as a reachability change; back in the foreground the
// connected display is asked whether it is locked. All operations run on the main thread.
class KVAppDelegate : public platform::system::ApplicationDelegate {
public:
    using Environment = KVAppDelegateEnvironment;

    explicit KVAppDelegate(Environment environment = {});

    // Analytics version and start, the protocol handler made the transport's delegate, the transfer
    // engine made; then the storyboard declared and the key window shown with its initial screen (the
    // navigation controller with the display list). Answers true.
    bool didFinishLaunching(platform::system::Application& application) override;
    // Reachability notifier, then transport; then the network-name comparison.
    void applicationDidBecomeActive(platform::system::Application& application) override;
    // Transport stopped, notifier stopped, network name remembered.
    void applicationWillResignActive(platform::system::Application& application) override;
    // The connected display is asked for its lock state.
    void applicationWillEnterForeground(platform::system::Application& application) override;
    // Nothing: the engines watch the background transition themselves.
    void applicationDidEnterBackground(platform::system::Application& application) override;
    void applicationWillTerminate(platform::system::Application& application) override;
    // Landscape left and right only.
    unsigned supportedInterfaceOrientations(platform::system::Application& application) override;

    // The key window, made at launch and kept for the life of the app.
    const std::shared_ptr<platform::ui::Window>& window() const { return window_; }

    // The current Wi-Fi network name, lowercased; empty when there is none.
    std::optional<std::string> getDeviceSSID() const;

    // The lowercased network name at the last resignation; empty before the first.
    const std::optional<std::string>& joinedSSID() const { return joinedSSID_; }
    void setJoinedSSID(std::optional<std::string> ssid) { joinedSSID_ = std::move(ssid); }

private:
    void makeKeyWindow();

    Environment env_;
    std::optional<std::string> joinedSSID_;
    std::shared_ptr<platform::ui::Window> window_;
};
