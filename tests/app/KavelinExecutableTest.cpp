// The built app as a user starts it: `kavelin --headless` in a home of its own, on ports of its own (the
// development settings move them), so that it runs beside every other test and any app on this host.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempHome.h"
#include "support/TextFile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: a sanitizer build starting on a loaded machine (over a second of loading alone on a quiet
// one, half a minute with a dozen of these tests side by side). Not what the tests check.
constexpr auto kStartDeadline = 90s;
// What the tests check: the app ends on SIGTERM and does not hang. A clean exit takes about a second on a
// quiet machine and up to 7 s with a dozen of these tests side by side at a load average near 70.
constexpr auto kExitDeadline = 20s;

// A socket bound to `address` (host order) at a port of the system's choice, closed on destruction.
class BoundSocket {
public:
    BoundSocket(int type, uint32_t address) : fd_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(address);
        socklen_t length = sizeof local;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            port_ = ntohs(local.sin_port);
    }
    ~BoundSocket() { close(); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    uint16_t port() const { return port_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    uint16_t port_ = 0;
};

// The inodes of the sockets among the descriptors of `pid`.
std::set<std::string> socketInodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code listing;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", listing)) {
        std::error_code reading;  // a descriptor closed in the meantime
        const std::string target = fs::read_symlink(entry.path(), reading).string();
        if (!reading && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// Whether `pid` itself holds an IPv4 socket at local port `port` in `state` (as /proc/net/<protocol>
// writes it: 07 a bound UDP socket, 0A a listening TCP one), rather than some other process.
bool holdsSocket(pid_t pid, const char* protocol, uint16_t port, const char* state) {
    const auto owned = socketInodes(pid);
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/" + protocol);
    std::string line;
    std::getline(table, line);  // the heading
    char local[8];
    std::snprintf(local, sizeof local, ":%04X", static_cast<unsigned>(port));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, socketState, queues, timer, retransmits, uid, timeout,
            inode;
        fields >> slot >> localAddress >> remoteAddress >> socketState >> queues >> timer >> retransmits >>
            uid >> timeout >> inode;
        if (localAddress.ends_with(local) && socketState == state && owned.contains(inode)) return true;
    }
    return false;
}

// The built app, run with `arguments` and this process's environment changed by `settings` (and with no
// display server to show a window on), its output into `logPath`.
class AppProcess : public kvtest::ChildProcess {
public:
    AppProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
               const fs::path& logPath)
        : ChildProcess(withExecutable(arguments), settings, logPath, {"DISPLAY", "WAYLAND_DISPLAY"}) {}

private:
    static std::vector<std::string> withExecutable(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{KAVELIN_EXECUTABLE};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
};

class KavelinExecutable : public ::testing::Test {
protected:
    // The app's settings for a run: its home and photo library in the test's folder, no camera, its own
    // ports at `udpPort` / `tcpPort` / `streamPort`, and the display's ports (where discovery requests and
    // connects go) on loopback at sockets this test holds, so that nothing it sends reaches another host or
    // another test.
    std::vector<std::string> settings(uint16_t udpPort, uint16_t tcpPort, uint16_t streamPort) const {
        return {"KAVELIN_HOME=" + home().string(),
                "KAVELIN_PHOTO_LIBRARY=" + (folder_.path() / "Pictures").string(),
                "KAVELIN_CAMERA_SOURCE=none",
                "KAVELIN_APP_UDP_PORT=" + std::to_string(udpPort),
                "KAVELIN_APP_TCP_PORT=" + std::to_string(tcpPort),
                "KAVELIN_APP_STREAM_PORT=" + std::to_string(streamPort),
                "KAVELIN_DISPLAY_UDP_PORT=" + std::to_string(displayUdp_.port()),
                "KAVELIN_DISPLAY_TCP_PORT=" + std::to_string(displayTcp_.port()),
                "KAVELIN_DISCOVERY_ADDRESS=127.0.0.1"};
    }

    fs::path home() const { return folder_.path() / "home"; }
    fs::path logPath() const { return folder_.path() / "kavelin.log"; }
    std::string log() const { return kvtest::readText(logPath()); }

    // Starts the app headless on ports the system has just given out as free, and waits until it holds
    // them: UDP bound, TCP listening. Another process may take such a port in the moment between; the app
    // then says so in its log, and it is started again on other ports.
    std::unique_ptr<AppProcess> startListening() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            BoundSocket udp(SOCK_DGRAM, INADDR_ANY), tcp(SOCK_STREAM, INADDR_ANY),
                stream(SOCK_STREAM, INADDR_ANY);
            if (udp.port() == 0 || tcp.port() == 0 || stream.port() == 0) {
                ADD_FAILURE() << "the system gave no free ports";
                return nullptr;
            }
            const uint16_t udpPort = udp.port(), tcpPort = tcp.port();
            const auto appSettings = settings(udpPort, tcpPort, stream.port());
            udp.close();
            tcp.close();
            stream.close();
            auto app =
                std::make_unique<AppProcess>(std::vector<std::string>{"--headless"}, appSettings, logPath());
            if (!app->started()) {
                ADD_FAILURE() << "the app could not be started: " << std::strerror(errno);
                return nullptr;
            }
            const auto deadline = Clock::now() + kStartDeadline;
            while (Clock::now() < deadline) {
                if (holdsSocket(app->pid(), "udp", udpPort, "07") &&
                    holdsSocket(app->pid(), "tcp", tcpPort, "0A"))
                    return app;
                const std::string text = log();
                if (text.find("udp bind to port") != std::string::npos ||
                    text.find("tcp accept on port") != std::string::npos)
                    break;  // its port was taken in the meantime: again, on others
                if (app->waitForExit(20ms)) {
                    ADD_FAILURE() << "the app ended (" << app->howItEnded() << ") before it listened:\n"
                                  << text;
                    return nullptr;
                }
            }
            if (Clock::now() >= deadline) {
                ADD_FAILURE() << "the app did not listen on UDP " << udpPort << " and TCP " << tcpPort
                              << ":\n"
                              << log();
                return nullptr;
            }
        }
        ADD_FAILURE() << "the app's ports were taken five times over:\n" << log();
        return nullptr;
    }

private:
    kvtest::TempHome folder_;  // the app's home, its photo library and its log
    BoundSocket displayUdp_{SOCK_DGRAM, INADDR_LOOPBACK};
    BoundSocket displayTcp_{SOCK_STREAM, INADDR_LOOPBACK};  // bound, not listening: a connect is refused
};

TEST_F(KavelinExecutable, HeadlessListensOnItsPortsAndEndsCleanlyOnSigterm) {
    const auto app = startListening();
    ASSERT_TRUE(app);
    ASSERT_EQ(kill(app->pid(), SIGTERM), 0);
    ASSERT_TRUE(app->waitForExit(kExitDeadline))
        << "still running " << kExitDeadline.count() << " s after SIGTERM:\n"
        << log();
    EXPECT_EQ(app->exitStatus(), 0) << app->howItEnded() << "\n" << log();
    EXPECT_NE(log().find("kavelin stopped"), std::string::npos) << log();
}

TEST_F(KavelinExecutable, AnUnknownArgumentGetsTheUsageLineAndStatusTwo) {
    // A known argument before it changes nothing.
    AppProcess app({"--headless", "--verbose"}, settings(1, 1, 1), logPath());
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitForExit(kStartDeadline)) << log();
    EXPECT_EQ(app.exitStatus(), 2) << app.howItEnded();
    EXPECT_EQ(log(), std::string("usage: ") + KAVELIN_EXECUTABLE + " [--headless]\n");
    EXPECT_FALSE(fs::exists(home())) << "the app made its home";
}

}  // namespace
