/*
 * Makes a temporary app home with mkdtemp, points KAVELIN_HOME at it and restores the old value on
 * destruction; fileMode reads a path's permission bits.
 */
#include "support/TempHome.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace kvtest {

TempHome::TempHome() {
    std::error_code code;
    auto base = std::filesystem::temp_directory_path(code);
    if (code) base = "/tmp";
    std::string pattern = (base / "kavelin-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern then names the folder it made.
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot create a temporary app home under " << base;
    } else {
        path_ = pattern;
    }
    if (const char* current = std::getenv("KAVELIN_HOME")) previous_ = current;
    ::setenv("KAVELIN_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
    if (previous_) {
        ::setenv("KAVELIN_HOME", previous_->c_str(), 1);
    } else {
        ::unsetenv("KAVELIN_HOME");
    }
    if (!path_.empty()) {
        std::error_code code;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path_, code);
    }
}

mode_t fileMode(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        ADD_FAILURE() << "no such file or folder: " << path;
        return 0;
    }
    // The mask drops the file type bits.
    return info.st_mode & 07777;
}

}  // namespace kvtest
