// End to end with the real ports and a real broadcast: the app's link in one network namespace, the fake
// display in another, joined by a veth pair. The test makes both namespaces and the pair (unique names,
// removed again whatever happens), then runs this same binary twice, once inside each namespace, with
// KAVELIN_LINK_NETNS_ROLE naming the side it plays. Traffic stays inside the namespaces it made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "link/KVNodeManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/ChildProcess.h"
#include "support/FakeDisplay.h"
#include "support/FakeDisplayLink.h"
#include "support/TempHome.h"
#include "support/TextFile.h"

namespace {

using namespace std::chrono_literals;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::foundation::RunLoop;

// Set only in the child processes; its presence is what tells the test body to play one side
// instead of building the namespaces.
constexpr const char* kRoleVariable = "KAVELIN_LINK_NETNS_ROLE";
// Must match the TEST at the bottom, since each child is run with this gtest filter and would
// otherwise run nothing or other tests.
constexpr const char* kTestName = "LinkNamespaces.DiscoverConnectHeartbeatClose";
// Both addresses share one /24, whose broadcast address is set on each end of the pair in create.
constexpr const char* kAppAddress = "10.213.1.1";
constexpr const char* kDisplayAddress = "10.213.1.2";
const kvtest::FakeDisplayIdentity kBoard{"Namespace Board", "NETNS-BOARD-0001", "2.0", 0};

// ---------------------------------------------------------------------------------------------------------
// The two sides, each run inside its namespace.

void playDisplay() {
    kvtest::FakeDisplay::Options options;
    options.bindAddress = "0.0.0.0";  // hears the broadcast
    options.udpPort = 7990;
    options.tcpPort = 7991;
    kvtest::FakeDisplay display(options);
    std::string error;
    ASSERT_TRUE(display.start(&error)) << error;
    // The display side sends to the app at kAppAddress on these UDP and TCP ports.
    kvtest::FakeDisplayLink link(display, {kAppAddress, 7990, 7991}, kBoard);
    // The display's own heartbeat answers the app's; its goodbye tells the app that the close arrived.
    display.onBytes([&](kvtest::FakeDisplay&, const kvtest::FakeDisplay::Message& message) {
        if (kvtest::FakeDisplayLink::isHeartbeat(message)) link.sendHeartbeat();
    });
    // Category 1, command 3 is the app's close (the goodbye awaited below); it is answered with
    // the display's own close, code 0, which the app side waits to hear.
    display.onJson(1, 3, [&](kvtest::FakeDisplay&, const kvtest::FakeDisplay::Message&) { link.sendClose(0); });

    // At least one, since discovery repeats until the display answers; the connect must come
    // exactly once.
    EXPECT_GE(link.waitForRequests(0, 1, 30s).size(), 1u) << "no discovery request arrived";
    EXPECT_EQ(link.waitForRequests(1, 1, 30s).size(), 1u) << "no connect request arrived";
    EXPECT_GE(link.waitForHeartbeats(3, 30s).size(), 3u);
    auto goodbye = link.waitForRequests(3, 1, 30s);
    ASSERT_EQ(goodbye.size(), 1u) << "the app's close did not arrive";
    // Proves the goodbye crossed the veth pair from the app's namespace.
    EXPECT_EQ(goodbye[0].fromHost, kAppAddress);
    display.stop();
}

// Records each heartbeat interval the node manager reports; every access, including the test's
// read below, goes through the mutex.
class Intervals : public KVHeartbeatDelegate {
public:
    void didGetCurrentHeartbeatTimeInterval(double seconds) override {
        std::lock_guard lock(mutex);
        values.push_back(seconds);
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return values.size();
    }
    std::mutex mutex;
    std::vector<double> values;
};

void playApp() {
    kvtest::TempHome home;
    KVLinkConfig config;  // the real ports and broadcast address
    // Short periods so that six heartbeats and repeated discovery fit well inside the waits below.
    config.heartbeatPeriod = 200ms;
    config.discoveryInterval = 250ms;
    // Set first, before any shared instance below is fetched.
    KVLinkConfig::setShared(config);

    auto& transport = KVTransportService::sharedInstance();
    // The protocol handler receives what the transport takes in.
    transport.setDelegate(KVProtocolHandler::sharedInstance().shared_from_this());
    ASSERT_TRUE(transport.start());
    auto& manager = KVNodeManager::sharedInstance();

    std::mutex mutex;
    std::vector<std::string> closes;
    std::atomic<bool> heardAfterClose{false};
    auto& center = NotificationCenter::defaultCenter();
    // Each close notification's userInfo is kept as JSON text, so the single expected close can be
    // compared whole.
    auto closed = center.addObserver(KVNodeManagerConnectionDidCloseNotification, [&](const Notification& n) {
        std::lock_guard lock(mutex);
        closes.push_back(n.userInfo.dump());
    });
    // Only a message from the display that arrives after a close has been recorded counts, which
    // is the display answering the app's goodbye.
    auto heard = center.addObserver(KVProtocolHandlerDidReceiveActionNotification, [&](const Notification& n) {
        std::lock_guard lock(mutex);
        if (!closes.empty() && n.userInfo.value("host", "") == kDisplayAddress) heardAfterClose = true;
    });

    // The display may start a moment later: discovery goes on until it answers.
    manager.requestServerListTimes(60);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !manager.nodeList().empty(); }, 20s)) << "no display found";
    auto node = manager.nodeList().front();
    EXPECT_EQ(node->uid(), kBoard.uid);
    EXPECT_EQ(node->address(), kDisplayAddress);

    auto intervals = std::make_shared<Intervals>();
    manager.setHeartbeatDelegate(intervals);
    // 99 is no verdict; connectToNode must have called back by the time it returns, since the
    // result is checked at once, and 1 means accepted.
    int result = 99;
    manager.connectToNode(node, std::nullopt, [&](int r) { result = r; });
    ASSERT_EQ(result, 1);
    // Six intervals at a 200 ms period take about 1.2 s once connected.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return intervals->count() >= 6; }, 10s));
    {
        std::lock_guard lock(intervals->mutex);
        // The display answers every heartbeat, so it is never long unheard.
        EXPECT_LT(intervals->values.back(), 1.0);
    }

    manager.closeConnection();
    EXPECT_EQ(manager.connectedNode(), nullptr);
    {
        std::lock_guard lock(mutex);
        // Exactly one close, with reason 0 for a close the app made itself.
        EXPECT_EQ(closes, std::vector<std::string>{R"({"reason":0})"});
    }
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return heardAfterClose.load(); }, 15s))
        << "the display did not acknowledge the close";
    transport.stop();
}

// ---------------------------------------------------------------------------------------------------------
// The namespaces, and running a side inside one.

std::string findIp() {
    // The first executable copy of ip wins; an empty result makes create give up with a reason.
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return {};
}

// Two namespaces joined by a veth pair, removed on destruction (removing a namespace removes its end of
// the pair, and with it the other end).
class NamespacePair {
public:
    // Names carry the pid so that runs at the same time do not clash; "kva" or "kvd" plus a pid
    // stays within Linux's 15-character limit on interface names.
    explicit NamespacePair(std::filesystem::path logFolder) : logFolder_(std::move(logFolder)) {
        const std::string id = std::to_string(getpid());
        app = "kvlink-app-" + id;
        display = "kvlink-dsp-" + id;
        appLink_ = "kva" + id;
        displayLink_ = "kvd" + id;
    }
    // Deletes both namespaces even if create stopped partway; with no ip tool found, ip does
    // nothing and returns -1, and failures are ignored.
    ~NamespacePair() {
        ip({"netns", "del", app});
        ip({"netns", "del", display});
    }

    bool create(std::string* why) {
        ipPath = findIp();
        if (ipPath.empty()) {
            *why = "the ip tool is not installed";
            return false;
        }
        // Order matters: the pair must exist before its ends move, and each end must be inside its
        // namespace before a -n step can address it there.
        const std::vector<std::vector<std::string>> steps = {
            {"netns", "add", app},
            {"netns", "add", display},
            {"link", "add", appLink_, "type", "veth", "peer", "name", displayLink_},
            {"link", "set", appLink_, "netns", app},
            {"link", "set", displayLink_, "netns", display},
            {"-n", app, "addr", "add", std::string(kAppAddress) + "/24", "broadcast", "10.213.1.255", "dev", appLink_},
            {"-n", display, "addr", "add", std::string(kDisplayAddress) + "/24", "broadcast", "10.213.1.255", "dev", displayLink_},
            {"-n", app, "link", "set", "lo", "up"},
            {"-n", display, "link", "set", "lo", "up"},
            {"-n", app, "link", "set", appLink_, "up"},
            {"-n", display, "link", "set", displayLink_, "up"},
            // 255.255.255.255 leaves by the pair, inside the namespaces only.
            {"-n", app, "route", "add", "default", "dev", appLink_},
            {"-n", display, "route", "add", "default", "dev", displayLink_},
        };
        // The first failing step ends creation; why gets the full command and the contents of
        // ip.log.
        for (const auto& step : steps) {
            if (ip(step) != 0) {
                *why = "ip";
                for (auto& arg : step) *why += " " + arg;
                *why += " failed: " + kvtest::readText(logFolder_ / "ip.log");
                return false;
            }
        }
        return true;
    }

    // Runs this test binary inside `ns` as `role`.
    std::unique_ptr<kvtest::ChildProcess> run(const std::string& ns, const std::string& role) {
        std::error_code error;
        // The running binary itself, so each child is this same test executable; on failure the
        // caller gets nullptr and its ASSERT fails.
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return nullptr;
        return std::make_unique<kvtest::ChildProcess>(
            std::vector<std::string>{ipPath, "netns", "exec", ns, self.string(), std::string("--gtest_filter=") + kTestName},
            std::vector<std::string>{std::string(kRoleVariable) + "=" + role}, logFolder_ / (role + ".log"));
    }

    std::string app, display, ipPath;

private:
    // Runs ip with the given arguments and waits up to 30 s; an exit status that is not available
    // counts as -1.
    int ip(std::vector<std::string> args) {
        if (ipPath.empty()) return -1;
        args.insert(args.begin(), ipPath);
        kvtest::ChildProcess step(args, {}, logFolder_ / "ip.log");
        step.waitForExit(30s);
        return step.exitStatus().value_or(-1);
    }

    std::filesystem::path logFolder_;
    std::string appLink_, displayLink_;
};

TEST(LinkNamespaces, DiscoverConnectHeartbeatClose) {
    // In a child the role decides which side to play, and the test ends there without touching
    // namespaces.
    if (const char* role = std::getenv(kRoleVariable)) {
        if (std::string(role) == "app") playApp();
        else if (std::string(role) == "display") playDisplay();
        else FAIL() << "unknown role " << role;
        return;
    }
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; skipping the two-namespace end-to-end test";

    kvtest::TempHome logs;
    NamespacePair pair(logs.path());
    std::string why;
    if (!pair.create(&why)) GTEST_SKIP() << "network namespaces cannot be made here (" << why << ")";

    // One 90 s budget shared by both waits, so the display side gets only what the app side left.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    // The display side starts first so it is already listening when the app's discovery begins.
    const auto display = pair.run(pair.display, "display");
    ASSERT_TRUE(display && display->started());
    const auto app = pair.run(pair.app, "app");
    ASSERT_TRUE(app && app->started()) << "could not start the app side";
    app->waitForExit(deadline - std::chrono::steady_clock::now());
    display->waitForExit(deadline - std::chrono::steady_clock::now());
    // Exit status 0 means the child's own gtest run passed; on failure its log is printed.
    EXPECT_EQ(app->exitStatus(), 0) << "app side:\n" << kvtest::readText(logs.path() / "app.log");
    EXPECT_EQ(display->exitStatus(), 0) << "display side:\n" << kvtest::readText(logs.path() / "display.log");
}

}  // namespace
