#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kvtest {

// A program a test runs, its output into a log file. It never outlives the test: killed on destruction,
// and by the system should the test's process end first.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // `command`: the program's path and its arguments. `settings`: "NAME=value" entries that replace or add
    // to this process's environment; `unset`: names left out of it.
    ChildProcess(std::vector<std::string> command, const std::vector<std::string>& settings,
                 const std::filesystem::path& logPath, const std::vector<std::string>& unset = {}) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            bool replaced = std::find(unset.begin(), unset.end(), name) != unset.end();
            for (const auto& setting : settings) replaced = replaced || setting.rfind(name + "=", 0) == 0;
            if (!replaced) environment.push_back(text);
        }
        environment.insert(environment.end(), settings.begin(), settings.end());
        std::vector<char*> argv, envp;
        for (auto& text : command) argv.push_back(text.data());
        argv.push_back(nullptr);
        for (auto& text : environment) envp.push_back(text.data());
        envp.push_back(nullptr);

        const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (logFd < 0 || command.empty()) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
            if (dup2(logFd, STDOUT_FILENO) < 0 || dup2(logFd, STDERR_FILENO) < 0) _exit(127);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ::close(logFd);
        if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    }
    ~ChildProcess() {
        if (!status_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            reap();
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0 && pidfd_ >= 0; }

    // Waits up to `timeout` for the process to end; true when it has ended (it is then reaped).
    bool waitForExit(Clock::duration timeout) {
        if (status_) return true;
        if (!started()) return false;
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd entry{pidfd_, POLLIN, 0};
            const int ready = poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
            if (ready > 0) return reap();
            if (ready == 0) return false;
            if (errno != EINTR) return false;
        }
    }
    // The exit status, when the process ended by exiting.
    std::optional<int> exitStatus() const {
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }
    std::string howItEnded() const {
        if (!status_) return "still running";
        if (WIFSIGNALED(*status_)) return std::string("killed by ") + strsignal(WTERMSIG(*status_));
        return "exit status " + std::to_string(WEXITSTATUS(*status_));
    }

private:
    bool reap() {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return false;
        status_ = status;
        return true;
    }

    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
};

}  // namespace kvtest
