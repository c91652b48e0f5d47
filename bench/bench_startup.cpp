// The app's start: from the exec of `kavelin --headless` until both of its ports listen (UDP 7990 bound,
// TCP 7991 listening), beside a minimal listener (minimal_listener: the same two ports from a program
// that loads nothing but the C library). Also the CPU time each has had by then, and the shared objects
// it has mapped.
//
// The programs run in a network namespace of the bench's own (made when the bench starts; as root or with
// a user namespace), so that the real ports are free whatever else runs on the machine. Launches are
// interleaved, round after round, after one launch of each that is not counted (the page cache).
// KAVELIN_STARTUP_BEFORE names another build of the app to set beside this one in the same rounds;
// KAVELIN_STARTUP_ROUNDS the number of rounds (15).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempHome.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
    std::string name;
    std::string path;
    std::vector<std::string> arguments;
    std::vector<double> milliseconds;
    std::vector<double> cpuMilliseconds;
    size_t libraries = 0;
    size_t failures = 0;
};

// Whether the table of /proc/<pid>/net/<protocol> has a socket on local port `port` in `state` (hex,
// as the kernel writes it: 07 an unconnected UDP socket, 0A a listening TCP one).
bool hasSocket(pid_t pid, const char* protocol, unsigned port, const char* state) {
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/" + protocol);
    std::string line;
    std::getline(table, line);  // the heading
    char local[16];
    std::snprintf(local, sizeof local, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, socketState;
        fields >> slot >> localAddress >> remoteAddress >> socketState;
        if (localAddress.size() >= 5 && localAddress.compare(localAddress.size() - 5, 5, local) == 0 &&
            socketState == state)
            return true;
    }
    return false;
}

// The CPU time all threads of `pid` have had so far (on a busy machine a steadier figure than the wall
// time, which waits for a core).
double cpuMilliseconds(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) total += nanoseconds / 1e6;
    }
    return total;
}

size_t mappedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash);
        if (file.find(".so") != std::string::npos) files.insert(file);
    }
    return files.size();
}

// One launch: milliseconds until both ports listen, or a negative number when they never did. Only a
// `counted` launch adds its CPU time to the program's (the first, for the page cache, is not).
double launch(Program& program, const std::string& home, bool counted) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        if (text.rfind("KAVELIN_HOME=", 0) != 0 && text.rfind("KAVELIN_PHOTO_LIBRARY=", 0) != 0 &&
            text.rfind("DISPLAY=", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back("KAVELIN_HOME=" + home);
    environment.push_back("KAVELIN_PHOTO_LIBRARY=" + home + "/Pictures");
    std::vector<char*> envp, argv;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    argv.push_back(program.path.data());
    for (auto& argument : program.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto started = Clock::now();
    const int spawned = posix_spawn(&pid, program.path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;

    double result = -1;
    for (;;) {
        if (hasSocket(pid, "udp", 7990, "07") && hasSocket(pid, "tcp", 7991, "0A")) {
            result = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            if (counted) program.cpuMilliseconds.push_back(cpuMilliseconds(pid));
            program.libraries = std::max(program.libraries, mappedLibraries(pid));
            break;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return -1;  // ended without listening
        if (Clock::now() - started > std::chrono::seconds(20)) break;
        // The pace of looking: a tenth of a millisecond, well below what is measured.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

void BM_StartUpToListening(benchmark::State& state) {
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        state.SkipWithError("cannot make a network namespace for the real ports");
        return;
    }
    std::vector<Program> programs{{.name = "minimal", .path = KAVELIN_MINIMAL_LISTENER_PATH},
                                  {.name = "app", .path = KAVELIN_APP_PATH, .arguments = {"--headless"}}};
    if (const char* before = std::getenv("KAVELIN_STARTUP_BEFORE"); before && *before)
        programs.push_back({.name = "before", .path = before, .arguments = {"--headless"}});
    const char* roundsSetting = std::getenv("KAVELIN_STARTUP_ROUNDS");
    const int rounds = roundsSetting ? std::max(1, std::atoi(roundsSetting)) : 15;
    kvtest::TempHome home;
    for (auto _ : state) {
        for (int round = -1; round < rounds; ++round) {
            for (auto& program : programs) {
                const double ms = launch(program, home.path().string(), round >= 0);
                if (round < 0) continue;
                if (ms < 0) {
                    ++program.failures;
                } else {
                    program.milliseconds.push_back(ms);
                }
            }
        }
    }
    for (const auto& program : programs) {
        state.counters[program.name + "_p50_ms"] = percentile(program.milliseconds, 0.5);
        state.counters[program.name + "_p90_ms"] = percentile(program.milliseconds, 0.9);
        state.counters[program.name + "_cpu_p50_ms"] = percentile(program.cpuMilliseconds, 0.5);
        state.counters[program.name + "_libraries"] = static_cast<double>(program.libraries);
        if (program.failures > 0) state.counters[program.name + "_failures"] = static_cast<double>(program.failures);
    }
}

}  // namespace

BENCHMARK(BM_StartUpToListening)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
