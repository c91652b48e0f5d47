/*
 * Opens a URL by looking up xdg-open in PATH and spawning it. runProgram starts a program with
 * stdin and stdout on /dev/null and descriptors above stderr closed, then waits for it on the
 * global queue and reports success to the completion. A spawn failure calls the completion at once
 * on the caller's thread; a missing opener calls it with false on the global queue.
 */
#include "platform/system/URLOpener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"

extern char** environ;

namespace platform::system {

std::string findProgram(const std::string& name) {
    // Names with a slash are refused, so only bare names are searched; an empty answer means not
    // found.
    if (name.empty() || name.find('/') != std::string::npos) return {};
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to a fixed list.
    const std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= visits the segment after the last colon: "/a:/b" yields "/a", then "/b" with end at
    // size, and start becomes size+1; a trailing colon yields an empty segment, skipped below.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;  // only absolute folders: never the working one
        const std::string candidate = folder + "/" + name;
        // The candidate must be a regular file the process may execute; directories are passed
        // over.
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

void runProgram(const std::string& program, const std::vector<std::string>& arguments,
                std::function<void(bool)> completion) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stderr stays inherited, so the child's messages still appear.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Our sockets and files stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    // posix_spawn answers the error number itself rather than setting errno, hence
    // strerror(error).
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        KVLog("cannot start %s: %s", program.c_str(), std::strerror(error));
        if (completion) completion(false);
        return;
    }
    // The completion is moved into a shared_ptr so that the queued lambda can be copied.
    auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
    foundation::globalQueue().async([pid, done, program] {
        int status = 0;
        pid_t waited;
        do {
            waited = ::waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        // Only a normal exit with status 0 succeeds; a child killed by a signal counts as failure,
        // and the raw waitpid status is logged.
        const bool succeeded = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!succeeded) KVLog("%s ended without success (status %d)", program.c_str(), status);
        if (*done) (*done)(succeeded);
    });
}

void openURL(const std::string& url, std::function<void(bool)> completion) {
    const std::string opener = findProgram("xdg-open");
    if (opener.empty()) {
        KVLog("no xdg-open to open %s", url.c_str());
        auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
        foundation::globalQueue().async([done] {
            if (*done) (*done)(false);
        });
        return;
    }
    runProgram(opener, {url}, std::move(completion));
}

}  // namespace platform::system
