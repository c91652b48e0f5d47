#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/KVKeychainFile.h"
#include "link/KVTransportService.h"
#include "link/LinkTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/DescriptorLimit.h"

using namespace linktest;

namespace {

// A desktop's usual soft limit on open descriptors.
constexpr rlim_t kUsualLimit = 1024;
// A hard limit some services run under.
constexpr rlim_t kLowHardLimit = 64;

template <typename T>
bool writeValue(int fd, const T& value) {
    return write(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

template <typename T>
bool readValue(int fd, T& value, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return false;
    return read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// The app's process limit and the flood it takes.
struct Scenario {
    rlim_t limit = kUsualLimit;
    bool hardLimit = false;  // the hard limit is lowered too, so that the app cannot raise its soft one past it
    size_t flood = 0;        // connections opened at once
    size_t perHost = 0;      // from each of 127.0.0.2, 127.0.0.3, ... (strangers); 0: all from the display
    bool displaySendsAfter = false;  // the display sends a frame on a new connection once the flood is held
};

// What the app managed while the flood was held.
struct Outcome {
    uint32_t held = 0;
    bool paused = false;  // the listener ran out of descriptors
    bool sent = false;
    bool written = false;
    bool heard = false;  // the display's frame after the flood
};

// The app's side of the test, in a child process with the scenario's limit: its transport, with the display
// at 127.0.0.1, takes the flood; then it hears the display if it sends, sends a lock-state request and
// writes the saved passwords. Never returns.
[[noreturn]] void runApp(const Scenario& scenario, int toParent, int fromParent, const std::filesystem::path& folder) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = scenario.limit;
    if (scenario.hardLimit) limit.rlim_max = scenario.limit;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    if (scenario.hardLimit) platform::system::raiseDescriptorLimit();  // as the app does at start
    OneShotListener display;  // where the request goes: the system completes the connection
    KVLinkConfig config = loopbackConfig();
    config.tcpFrameTimeout = 120s;  // the flood's connections stay until the test ends
    config.displayTcpPort = display.port();
    auto transport = KVTransportService::create(config);
    auto recorder = std::make_shared<RecordingTransportDelegate>();
    transport->setDelegate(recorder);
    transport->setPriorityHost("127.0.0.1");
    const std::string lockStateRequest = R"({"act":1,"cmd":5})";
    Bytes payload{0x01};
    payload.insert(payload.end(), lockStateRequest.begin(), lockStateRequest.end());
    KVKeychainContents contents;
    contents.passwords["DISPLAY-UID"] = "1234";
    contents.addresses["DISPLAY-UID"] = "127.0.0.1";
    const auto sendAndWrite = [&](Outcome& outcome) {
        outcome.sent = transport->sendActionData(payload, "127.0.0.1", KVViaTCP);
        outcome.written = KVKeychainFile::write(folder / "keychain.plist", contents);
    };
    // Once before the flood, while there are descriptors: the sanitizers take one of their own the first
    // time they check an object's type.
    Outcome before;
    sendAndWrite(before);
    if (!before.sent || !before.written) _exit(3);
    if (!transport->start() || !writeValue(toParent, transport->boundTcpPort())) _exit(4);
    uint8_t flooded = 0;
    if (!readValue(fromParent, flooded, 120s)) _exit(5);
    // Every connection of the flood taken or refused, or the listener out of descriptors.
    auto& loop = platform::foundation::RunLoop::main();
    loop.runUntil(
        [&] {
            return transport->connectedSocketCount() + transport->refusedConnectionCount() >= scenario.flood ||
                   transport->acceptPauseCount() > 0;
        },
        60s);

    Outcome outcome;
    outcome.held = static_cast<uint32_t>(transport->connectedSocketCount());
    const uint8_t settled = 1;
    uint8_t displaySent = 0;
    if (!writeValue(toParent, settled) || !readValue(fromParent, displaySent, 60s)) _exit(6);
    if (displaySent != 0)
        outcome.heard = loop.runUntil([&] { return !recorder->messages.snapshot().empty(); }, 20s);
    outcome.paused = transport->acceptPauseCount() > 0;
    sendAndWrite(outcome);
    _exit(writeValue(toParent, outcome) ? 0 : 7);
}

// Whether this process may open the flood's ends.
bool roomForTheFlood(const Scenario& scenario) {
    return platform::system::raiseDescriptorLimit() >= scenario.flood + 256;
}

// Runs the app in a child process under the scenario, floods it from this one, and answers what the app
// managed (nothing, with a test failure, when the child did not report).
std::optional<Outcome> floodTheApp(const Scenario& scenario) {
    char folderTemplate[] = "/tmp/kavelin-descriptors-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        ADD_FAILURE() << "no temporary folder";
        return std::nullopt;
    }
    const std::filesystem::path folder = folderTemplate;
    int toParent[2], fromParent[2];
    if (pipe2(toParent, O_CLOEXEC) != 0 || pipe2(fromParent, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(toParent[0]);
        close(fromParent[1]);
        runApp(scenario, toParent[1], fromParent[0], folder);
    }
    close(toParent[1]);
    close(fromParent[0]);

    uint16_t port = 0;
    uint8_t settled = 0;
    std::vector<int> flood;
    int display = -1;
    Outcome outcome;
    bool reported = false;
    if (child > 0 && readValue(toParent[0], port, 60s)) {
        for (size_t i = 0; i < scenario.flood; ++i) {
            const std::string from = scenario.perHost == 0 ? "127.0.0.1" : strangerAddress(i, scenario.perHost);
            const int fd = connectTcpFrom(from.c_str(), port);
            if (fd < 0) break;
            flood.push_back(fd);
        }
        const uint8_t flooded = 1;
        if (writeValue(fromParent[1], flooded) && readValue(toParent[0], settled, 120s)) {
            if (scenario.displaySendsAfter) {
                display = connectTcpFrom("127.0.0.1", port);
                const Bytes frame{0x00, 0x05, 0x01, 0x7B, 0x7D};
                if (display >= 0 && write(display, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
                    close(display);
                    display = -1;
                }
            }
            const uint8_t displaySent = display >= 0 ? 1 : 0;
            reported = writeValue(fromParent[1], displaySent) && readValue(toParent[0], outcome, 120s);
        }
    }
    if (display >= 0) close(display);
    for (int fd : flood) close(fd);
    close(toParent[0]);
    close(fromParent[1]);
    int status = 0;
    if (child > 0) {
        if (!reported) kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    std::filesystem::remove_all(folder);
    EXPECT_EQ(flood.size(), scenario.flood);
    if (!reported) {
        ADD_FAILURE() << "the app's side ended with status " << status;
        return std::nullopt;
    }
    return outcome;
}

}  // namespace

// With the soft limit at the usual 1,024, a flood of connections from the connected display's address
// (1,200) is held within what the limit leaves after the app's own headroom: a lock-state request is still
// sent and keychain.plist still written (else "send failed" and "Too many open files").
TEST(TransportDescriptors, TheDisplaysFloodAtTheUsualLimitLeavesDescriptorsForASendAndTheKeychain) {
    const Scenario scenario{.limit = kUsualLimit, .flood = 1200};  // more than that limit allows
    if (!roomForTheFlood(scenario)) GTEST_SKIP() << "the hard descriptor limit is too low for the flood";
    const auto outcome = floodTheApp(scenario);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->sent) << "the lock-state request was not sent";
    EXPECT_TRUE(outcome->written) << "keychain.plist was not written";
    EXPECT_LE(outcome->held, KVTransportService::priorityHostConnectionLimit(kUsualLimit, KVLinkConfig{}.descriptorHeadroom));
    EXPECT_GE(outcome->held, KVTransportService::kMaxConnections);
}

// Under a hard limit of 64, strangers connecting from many hosts at once hold no more than the room the
// limit leaves them: hosts that hold no connection are let in past the slots only within it, less than the
// display's, so that a send and the keychain still get descriptors and the connected display is still
// heard (else accepting fails with "Too many open files", and so do the app's own sends and files).
TEST(TransportDescriptors, StrangersFloodingFromManyHostsUnderALowHardLimitLeaveRoomForTheAppAndTheDisplay) {
    const Scenario scenario{
        .limit = kLowHardLimit, .hardLimit = true, .flood = 200, .perHost = 1, .displaySendsAfter = true};
    if (!roomForTheFlood(scenario)) GTEST_SKIP() << "the hard descriptor limit is too low for the flood";
    const auto outcome = floodTheApp(scenario);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->paused) << "the listener ran out of descriptors";
    EXPECT_TRUE(outcome->heard) << "the display's frame was not heard";
    EXPECT_TRUE(outcome->sent) << "the lock-state request was not sent";
    EXPECT_TRUE(outcome->written) << "keychain.plist was not written";
    EXPECT_LE(outcome->held, KVTransportService::kMaxConnections);
}

// The room kept for the display's connections: what the limit leaves after the headroom, no more than the
// fixed bound, and never so little that strangers holding every slot leave it none. Newcomers get what that
// leaves past the display's share, between the slots and their own bound.
TEST(TransportDescriptors, TheRoomsOfTheDisplayAndOfNewcomersFollowTheDescriptorLimit) {
    constexpr size_t kSlots = KVTransportService::kMaxConnections;
    constexpr size_t kShare = KVTransportService::kPriorityHostShare;
    constexpr size_t kNewcomerBound = KVTransportService::kMaxConnectionsWithNewcomers;
    struct Case {
        size_t limit;
        size_t headroom;
        size_t displayRoom;
        size_t newcomerRoom;
    };
    for (const Case& c : {Case{1024, 256, 768, kNewcomerBound},
                          Case{4096, 256, KVTransportService::kMaxPriorityHostConnections, kNewcomerBound},
                          Case{SIZE_MAX, 256, KVTransportService::kMaxPriorityHostConnections, kNewcomerBound},
                          Case{256 + 80, 256, 80, kNewcomerBound},
                          Case{256 + 50, 256, 50, 50 - kShare},
                          Case{256, 256, kSlots + kShare, kSlots},
                          Case{64, 256, kSlots + kShare, kSlots},
                          Case{0, 256, kSlots + kShare, kSlots},
                          Case{64, 0, 64, 64 - kShare}}) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", headroom " << c.headroom);
        EXPECT_EQ(KVTransportService::priorityHostConnectionLimit(c.limit, c.headroom), c.displayRoom);
        EXPECT_EQ(KVTransportService::newcomerConnectionLimit(c.limit, c.headroom), c.newcomerRoom);
    }
}
