/*
 * Lowercases Wi-Fi network names with a small UTF-8 decoder and encoder, and drives the
 * application life cycle. At construction it fills the environment with process-wide defaults. At
 * launch it wires up the protocol handler, transfer engine and key window. Activation starts the
 * transport and reachability, and resignation stops them. The network name saved at resignation is
 * compared with the one found at the next activation. A changed, missing or never-saved name posts
 * a reachability change so the screens look for displays again; both names pass through
 * lowercased, so letter case does not count.
 */
#include "app/KVAppDelegate.h"

#include <locale.h>
#include <wctype.h>

#include "app/KVTransferEngineHook.h"
#include "platform/foundation/KVLog.h"
#include "platform/ui/Storyboard.h"
#include "screens/KVMainStoryboard.h"

namespace {

// Decodes one UTF-8 sequence at `text[i]`; answers its length, 0 when it is not valid UTF-8.
size_t decodeUtf8(const std::string& text, size_t i, char32_t& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    char32_t value;
    // ASCII is one byte and needs no further checks.
    if (lead < 0x80) return codePoint = lead, 1;
    // The lead byte's high bits give the length and the bits kept from it: 110xxxxx starts 2
    // bytes, 1110xxxx 3 bytes and 11110xxx 4 bytes.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07;
    } else {
        // A continuation byte (10xxxxxx), or 0xF8 and above, cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is invalid rather than read past the end.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        // Each following byte must be 10xxxxxx and adds six bits.
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past U+10FFFF and surrogates. C0 80 decodes to 0, below the
    // two-byte minimum of 0x80, so it answers 0. F4 90 80 80 decodes to 0x110000 and is rejected
    // too.
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    codePoint = value;
    return length;
}

// Encodes by the inverse rule: U+00E9 is below 0x800, so it gives 0xC0|3 = C3, then 0x80|0x29 =
// A9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Lowercases a network name letter by letter (not only ASCII: "CAFÉ" and "café" are one network).
// Bytes that are not UTF-8 are kept as they are.
std::string lowercased(const std::string& text) {
    // Made once. When the C.UTF-8 locale cannot be made, the handle is null and non-ASCII letters
    // are copied unchanged.
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t length = decodeUtf8(text, i, c);
        // An invalid byte is copied alone and decoding resumes at the next byte, so one bad byte
        // does not swallow the valid text after it.
        if (length == 0) {
            out += text[i++];
            continue;
        }
        if (c < 0x80) {
            // ASCII letters are lowered directly, without the locale.
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (unicode != static_cast<locale_t>(nullptr)) {
            // 'É' (C3 89, U+00C9) goes through towlower_l to U+00E9 and is written back as C3 A9.
            appendUtf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), unicode)));
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

}  // namespace

// Each empty member is replaced by its default. The handler and the node manager become functions
// that fetch the singletons, so the singletons are made at the first call rather than here.
KVAppDelegate::KVAppDelegate(Environment environment) : env_(std::move(environment)) {
    if (!env_.protocolHandler) env_.protocolHandler = [] () -> KVProtocolHandler& { return KVProtocolHandler::sharedInstance(); };
    if (!env_.nodeManager) env_.nodeManager = [] () -> KVNodeManager& { return KVNodeManager::sharedInstance(); };
    if (!env_.createTransferEngine) env_.createTransferEngine = KVCreateTransferEngine;
    if (!env_.reachability) env_.reachability = &platform::system::Reachability::localWiFi();
    if (!env_.wifiNetworkSource) env_.wifiNetworkSource = &platform::system::systemWifiNetworkSource();
    if (!env_.analytics) env_.analytics = &platform::analytics::UsageAnalytics::shared();
    if (!env_.bundle) env_.bundle = &platform::foundation::Bundle::main();
    if (!env_.center) env_.center = &platform::foundation::NotificationCenter::defaultCenter();
}

bool KVAppDelegate::didFinishLaunching(platform::system::Application& /*application*/) {
    const std::string version = env_.bundle->shortVersionString();
    env_.analytics->setAppVersion(version);
    // The version is set before the client starts; a bundle with no app key starts it with an
    // empty key.
    env_.analytics->startWithAppKey(env_.bundle->infoString(KVAnalyticsAppKeyInfoKey).value_or(""), std::nullopt);

    // Makes the protocol handler, and with it the transport, and joins them.
    KVProtocolHandler& handler = env_.protocolHandler();
    handler.transport()->setDelegate(handler.weak_from_this());

    // Before any connection is made.
    env_.createTransferEngine();

    makeKeyWindow();
    return true;
}

void KVAppDelegate::makeKeyWindow() {
    // Starts from the caller's screen environment and overwrites the shared members with the
    // delegate's own, so the screens and the delegate use the same node manager, reachability,
    // analytics, bundle and center.
    KVScreenEnvironment screens = env_.screens;
    screens.nodeManager = env_.nodeManager().shared_from_this();
    screens.reachability = env_.reachability;
    screens.analytics = env_.analytics;
    screens.bundle = env_.bundle;
    screens.center = env_.center;
    if (!screens.storyboard) screens.storyboard = &platform::ui::Storyboard::main();
    // The storyboard's screens are registered before the initial controller is made from it.
    registerMainStoryboard(screens, *screens.storyboard);

    // The window takes the screen's size and orientation from the ui settings.
    window_ = std::make_shared<platform::ui::Window>();
    window_->setRootViewController(screens.storyboard->instantiateInitial());
    window_->makeKeyAndVisible();
}

void KVAppDelegate::applicationDidBecomeActive(platform::system::Application& /*application*/) {
    env_.reachability->start();
    env_.protocolHandler().transport()->start();  // a failure is tried again at the next activation

    // A null name never matches: no Wi-Fi, or the first activation, makes the screens look again.
    const auto ssid = getDeviceSSID();
    // Posts unless both names exist and are equal. "home" then "home" posts nothing; "home" then
    // "office", or no saved name at the first activation, posts.
    if (!(ssid && joinedSSID_ && *ssid == *joinedSSID_)) {
        env_.center->post(platform::system::kReachabilityChangedNotification);
    }
}

void KVAppDelegate::applicationWillResignActive(platform::system::Application& /*application*/) {
    // Stops in the reverse of the start order, then records the name the next activation compares
    // against.
    env_.protocolHandler().transport()->stop();
    env_.reachability->stop();
    joinedSSID_ = getDeviceSSID();
}

void KVAppDelegate::applicationWillEnterForeground(platform::system::Application& /*application*/) {
    env_.nodeManager().requestRemoteNodeState();
}

void KVAppDelegate::applicationDidEnterBackground(platform::system::Application& /*application*/) {}

void KVAppDelegate::applicationWillTerminate(platform::system::Application& /*application*/) {}

unsigned KVAppDelegate::supportedInterfaceOrientations(platform::system::Application& /*application*/) {
    // The orientation mask bits are OR'ed together, so only landscape left and right are allowed.
    return platform::system::InterfaceOrientationMaskLandscapeLeft |
           platform::system::InterfaceOrientationMaskLandscapeRight;
}

std::optional<std::string> KVAppDelegate::getDeviceSSID() const {
    auto& source = *env_.wifiNetworkSource;
    for (const auto& interfaceName : source.supportedInterfaces()) {
        const auto info = source.currentNetworkInfo(interfaceName);
        // Interfaces with no information or empty information are skipped.
        if (!info || info->empty()) continue;
        // The first interface with information is the one asked, whether or not it names a network.
        const auto ssid = info->find("SSID");
        // An interface that has information but no SSID key ends the search with no name.
        if (ssid == info->end()) return std::nullopt;
        return lowercased(ssid->second);
    }
    return std::nullopt;
}
