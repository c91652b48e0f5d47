/*
 * Checks that vendorIdentifier() gives one UUID per home folder, unchanged across calls and in a
 * second forked process, replaced when the stored file is damaged, and steady within a run when it
 * cannot be stored. TempHomeTest gives each test its own home folder. vendorIdentifierOfAnotherRun
 * reads a child's answer through a pipe. The device name is compared with gethostname, and the
 * idle-timer flag is checked with a round trip.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <regex>
#include <string>

#include "platform/system/Device.h"
#include "support/TempHome.h"

namespace {

using platform::system::vendorIdentifier;

// Five hex groups of 8, 4, 4, 4 and 12 digits in either case; regex_match requires the whole
// string to fit.
const std::regex kUuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");

// What vendorIdentifier() answers in a new process: the app started again on the same install.
std::string vendorIdentifierOfAnotherRun() {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    // The child computes the identifier on its own and writes it into the pipe; _exit skips the
    // test framework's exit handlers and reports status 1 on a short write.
    if (child == 0) {
        ::close(fds[0]);
        const std::string identifier = vendorIdentifier();
        const ssize_t written = ::write(fds[1], identifier.data(), identifier.size());
        ::_exit(written == static_cast<ssize_t>(identifier.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    // Because the parent has closed its write end, read() returns 0 once the child exits, which
    // ends the loop.
    std::string result;
    char buffer[128];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The failure strings never match kUuid, so the tests' comparisons fail visibly instead of
    // passing by accident.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child failed";
}

class DeviceTest : public kvtest::TempHomeTest {};

TEST_F(DeviceTest, VendorIdentifierIsOneUuidPerInstallKeptAcrossRuns) {
    const std::string first = vendorIdentifier();
    EXPECT_TRUE(std::regex_match(first, kUuid)) << first;
    EXPECT_EQ(first, vendorIdentifier());
    EXPECT_EQ(first, vendorIdentifierOfAnotherRun());

    // The file is the install's: another home is another install.
    kvtest::TempHome otherInstall;
    // While otherInstall exists, a new UUID is expected that differs from the first home's.
    const std::string other = vendorIdentifier();
    EXPECT_TRUE(std::regex_match(other, kUuid)) << other;
    EXPECT_NE(first, other);
}

TEST_F(DeviceTest, AnotherRunSeesTheIdentifierTheFirstRunMade) {
    const std::string made = vendorIdentifierOfAnotherRun();
    ASSERT_TRUE(std::regex_match(made, kUuid)) << made;
    EXPECT_EQ(made, vendorIdentifier());
}

TEST_F(DeviceTest, DamagedIdentifierFileIsReplacedOnceAndThenKept) {
    // Text that is not a UUID is written where the identifier is stored; a fresh UUID is expected,
    // and it then stays the same across calls and runs.
    std::ofstream(homeFolder() / "vendor-identifier") << "not a uuid";
    const std::string replaced = vendorIdentifier();
    EXPECT_TRUE(std::regex_match(replaced, kUuid)) << replaced;
    EXPECT_EQ(replaced, vendorIdentifier());
    EXPECT_EQ(replaced, vendorIdentifierOfAnotherRun());
}

TEST_F(DeviceTest, UnwritableHomeStillGivesOneIdentifierForTheRun) {
    if (::geteuid() == 0) {
        // root writes through the mode; make the file's place a folder instead, which no write replaces
        std::filesystem::create_directory(homeFolder() / "vendor-identifier");
    } else {
        ::chmod(homeFolder().c_str(), 0500);
    }
    const std::string first = vendorIdentifier();
    EXPECT_TRUE(std::regex_match(first, kUuid)) << first;
    // Even when it cannot be stored, the identifier made for this run is returned again on later
    // calls; the folder's mode is restored afterwards.
    EXPECT_EQ(first, vendorIdentifier());
    ::chmod(homeFolder().c_str(), 0700);
}

TEST(Device, NameIsTheHostName) {
    char host[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and gethostname gets one byte less than its size, so even a truncated
    // name ends with a NUL.
    ASSERT_EQ(0, ::gethostname(host, sizeof host - 1));
    EXPECT_EQ(std::string(host), platform::system::deviceName());
}

TEST(Device, IdleTimerFlagIsKept) {
    // The flag is expected to start false, and the test leaves it false.
    EXPECT_FALSE(platform::system::isIdleTimerDisabled());
    platform::system::setIdleTimerDisabled(true);
    EXPECT_TRUE(platform::system::isIdleTimerDisabled());
    platform::system::setIdleTimerDisabled(false);
    EXPECT_FALSE(platform::system::isIdleTimerDisabled());
}

}  // namespace
