/*
 * Resolves the app's folders from the environment. It falls back to the user's password entry and
 * finally to /tmp, and each answer is created on the way. Every exported path goes through
 * homePath(), so the home folder is created along with each subfolder.
 */
#include "platform/foundation/AppHome.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"

namespace platform::foundation {
namespace fs = std::filesystem;

namespace {

// An environment value that names an absolute folder; relative or empty values count as unset.
const char* absoluteFolderFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // Only values beginning with '/' count; "" or "data" are treated as unset.
    return value && value[0] == '/' ? value : nullptr;
}

fs::path userHome() {
    if (const char* home = absoluteFolderFromEnvironment("HOME")) return home;
    // When the lookup fails, or the entry has no folder, the answer is /tmp.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/tmp";
}

fs::path ensureFolder(fs::path folder) {
    KVError error;
    // A failure is only logged; the path is answered anyway.
    if (!createDirectories(folder, 0700, &error)) KVLog("app home: %s", error.description.c_str());
    return folder;
}

}  // namespace

fs::path homePath() {
    // Unlike the other variables, this one may be relative. It is made absolute against the
    // current folder, or used as given when that fails. Normalizing turns "a/./b/../c" into "a/c".
    if (const char* home = std::getenv("KAVELIN_HOME"); home && home[0] != '\0') {
        std::error_code code;
        const fs::path absolute = fs::absolute(home, code);
        return ensureFolder((code ? fs::path(home) : absolute).lexically_normal());
    }
    const char* dataHome = absoluteFolderFromEnvironment("XDG_DATA_HOME");
    const fs::path base = dataHome ? fs::path(dataHome) : userHome() / ".local" / "share";
    return ensureFolder(base / "kavelin");
}

fs::path documentsPath() { return ensureFolder(homePath() / "Documents"); }

fs::path preferencesPath() { return ensureFolder(homePath() / "Library" / "Preferences"); }

fs::path temporaryPath() { return ensureFolder(homePath() / "tmp"); }

}  // namespace platform::foundation
