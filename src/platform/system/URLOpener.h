#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::system {

// The program `name` found on $PATH (an executable regular file), or empty text.
std::string findProgram(const std::string& name);

// Runs `program` (a path) with `arguments` handed over one by one as they are, never through a shell, with
// standard input and output on /dev/null and no other file of ours left open in it. Waits for it to end
// on a thread of the global queue, then calls `completion` there with whether it exited with status 0.
// Answers false at once, on the caller's thread, when it cannot be started.
void runProgram(const std::string& program, const std::vector<std::string>& arguments,
                std::function<void(bool succeeded)> completion);

// Asks the desktop to open a web address (xdg-open). `completion(opened)` comes on a global-queue thread:
// false when there is no xdg-open, or it could not open the address; on the caller's thread when it
// cannot be started at all.
void openURL(const std::string& url, std::function<void(bool opened)> completion);

}  // namespace platform::system
