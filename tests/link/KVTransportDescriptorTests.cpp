#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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
// Connections the display opens at once, more than that limit allows.
constexpr size_t kFlood = 1200;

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

// What the app managed while the display's flood was held.
struct Outcome {
    uint32_t held = 0;
    bool sent = false;
    bool written = false;
};

// The app's side of the test, in a child process whose soft limit is the usual one: its transport, with
// the display at 127.0.0.1, takes the display's flood; then it sends a lock-state request and writes the
// saved passwords. Never returns.
[[noreturn]] void runAppAtTheUsualLimit(int toParent, int fromParent, const std::filesystem::path& folder) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = kUsualLimit;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    OneShotListener display;  // where the request goes: the system completes the connection
    KVLinkConfig config = loopbackConfig();
    config.tcpFrameTimeout = 120s;  // the flood's connections stay until the test ends
    config.displayTcpPort = display.port();
    auto transport = KVTransportService::create(config);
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
    platform::foundation::RunLoop::main().runUntil(
        [&] {
            return transport->connectedSocketCount() + transport->refusedConnectionCount() >= kFlood ||
                   transport->acceptPauseCount() > 0;
        },
        60s);

    Outcome outcome;
    outcome.held = static_cast<uint32_t>(transport->connectedSocketCount());
    sendAndWrite(outcome);
    _exit(writeValue(toParent, outcome) ? 0 : 6);
}

}  // namespace

// With the soft limit at the usual 1,024, the connected display's address once held every descriptor
// (1,014 connections): a lock-state request failed ("send failed") and keychain.plist could not be written
// ("Too many open files"). The display's connections are now held within what the limit leaves after the
// app's own headroom.
TEST(TransportDescriptors, TheDisplaysFloodAtTheUsualLimitLeavesDescriptorsForASendAndTheKeychain) {
    // The flood's own ends are this process's descriptors.
    if (platform::system::raiseDescriptorLimit() < kFlood + 256) {
        GTEST_SKIP() << "the hard descriptor limit is too low for the flood";
    }
    char folderTemplate[] = "/tmp/kavelin-descriptors-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::filesystem::path folder = folderTemplate;
    int toParent[2], fromParent[2];
    ASSERT_EQ(pipe2(toParent, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromParent, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        close(fromParent[1]);
        runAppAtTheUsualLimit(toParent[1], fromParent[0], folder);
    }
    close(toParent[1]);
    close(fromParent[0]);

    uint16_t port = 0;
    std::vector<int> flood;
    Outcome outcome;
    bool reported = false;
    if (readValue(toParent[0], port, 60s)) {
        for (size_t i = 0; i < kFlood; ++i) {
            const int fd = connectTcp(port);
            if (fd < 0) break;
            flood.push_back(fd);
        }
        const uint8_t flooded = 1;
        reported = writeValue(fromParent[1], flooded) && readValue(toParent[0], outcome, 120s);
    }
    for (int fd : flood) close(fd);
    close(toParent[0]);
    close(fromParent[1]);
    if (!reported) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(folder);

    ASSERT_TRUE(reported) << "the app's side ended with status " << status;
    EXPECT_EQ(flood.size(), kFlood);
    EXPECT_TRUE(outcome.sent) << "the lock-state request was not sent";
    EXPECT_TRUE(outcome.written) << "keychain.plist was not written";
    EXPECT_LE(outcome.held, KVTransportService::priorityHostConnectionLimit(kUsualLimit, KVLinkConfig{}.descriptorHeadroom));
    EXPECT_GE(outcome.held, KVTransportService::kMaxConnections);
}

// The room kept for the display's connections: what the limit leaves after the headroom, no less than
// the slots of other hosts and no more than the fixed bound.
TEST(TransportDescriptors, TheDisplaysRoomFollowsTheDescriptorLimit) {
    struct Case {
        size_t limit;
        size_t headroom;
        size_t room;
    };
    for (const Case& c : {Case{1024, 256, 768}, Case{4096, 256, KVTransportService::kMaxPriorityHostConnections},
                          Case{SIZE_MAX, 256, KVTransportService::kMaxPriorityHostConnections},
                          Case{256, 256, KVTransportService::kMaxConnections},
                          Case{100, 256, KVTransportService::kMaxConnections}}) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(KVTransportService::priorityHostConnectionLimit(c.limit, c.headroom), c.room);
    }
}
