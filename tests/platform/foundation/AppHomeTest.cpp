/*
 * Checks how the app's home folder is found and how its subfolders are made. Each test runs in a
 * temporary home set up by the fixture. Folders must appear on first request, with owner-only
 * mode. The home must be worked out again from the environment on every call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/AppHome.h"
#include "support/TempHome.h"

using namespace platform::foundation;
namespace fs = std::filesystem;

namespace {

class AppHome : public kvtest::TempHomeTest {};

}  // namespace

TEST_F(AppHome, FoldersLieInTheHomeAndAreCreatedPrivateOnDemand) {
    EXPECT_EQ(homePath(), homeFolder());
    const struct {
        fs::path (*get)();
        fs::path relative;
    } folders[] = {
        {documentsPath, "Documents"},
        {preferencesPath, "Library/Preferences"},
        {temporaryPath, "tmp"},
    };
    for (const auto& folder : folders) {
        // The folder must not exist beforehand, so the getter call itself is what creates it.
        EXPECT_FALSE(fs::exists(homeFolder() / folder.relative));
        EXPECT_EQ(folder.get(), homeFolder() / folder.relative);
        EXPECT_TRUE(fs::is_directory(homeFolder() / folder.relative));
        // 0700 gives the owner alone access.
        EXPECT_EQ(kvtest::fileMode(homeFolder() / folder.relative), 0700u) << folder.relative;
    }
}

TEST_F(AppHome, FollowsTheEnvironmentAtEachCall) {
    const auto moved = homeFolder() / "elsewhere" / "home";
    ::setenv("KAVELIN_HOME", moved.c_str(), 1);
    EXPECT_EQ(homePath(), moved);
    EXPECT_EQ(kvtest::fileMode(moved), 0700u);

    // Without KAVELIN_HOME: $XDG_DATA_HOME/kavelin, else ~/.local/share/kavelin.
    ::unsetenv("KAVELIN_HOME");
    ::setenv("XDG_DATA_HOME", (homeFolder() / "data").c_str(), 1);
    EXPECT_EQ(homePath(), homeFolder() / "data" / "kavelin");
    EXPECT_EQ(kvtest::fileMode(homeFolder() / "data" / "kavelin"), 0700u);

    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", (homeFolder() / "user").c_str(), 1);
    EXPECT_EQ(homePath(), homeFolder() / "user" / ".local" / "share" / "kavelin");
    ::unsetenv("XDG_DATA_HOME");
    // With the data-home variable unset, documentsPath also resolves through HOME on this call.
    EXPECT_EQ(documentsPath(), homeFolder() / "user" / ".local" / "share" / "kavelin" / "Documents");
}
