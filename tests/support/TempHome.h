#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kvtest {

// A fresh, empty app home for one test: makes a temporary folder, points KAVELIN_HOME at it, and on
// destruction puts KAVELIN_HOME back as it was and removes the folder with everything in it.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

// A test fixture whose every test runs in its own TempHome.
class TempHomeTest : public ::testing::Test {
protected:
    const std::filesystem::path& homeFolder() const { return home_.path(); }

private:
    TempHome home_;
};

// The permission bits of a file or folder (a test failure when it does not exist).
mode_t fileMode(const std::filesystem::path& path);

}  // namespace kvtest
