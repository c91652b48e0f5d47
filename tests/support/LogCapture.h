#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

// The log lines that hold `marker`, written while `work` ran, and how long it ran: a line that the
// network can trigger per message may be written at most once a second.
struct CapturedLogLines {
    std::vector<std::string> lines;
    double seconds = 0;
    size_t allowedPerSecond() const { return static_cast<size_t>(seconds) + 1; }
};

inline CapturedLogLines captureLogLines(const std::string& marker, const std::function<void()>& work) {
    CapturedLogLines captured;
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    work();
    const std::string output = testing::internal::GetCapturedStderr();
    captured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(marker) != std::string::npos) captured.lines.push_back(line);
    }
    return captured;
}

}  // namespace kvtest
