#pragma once

#include <string>

namespace platform::foundation {

// A random (version 4) UUID as uppercase text, "8-4-4-4-12" hex digits, from the kernel's random source.
std::string makeUuidString();

// A text unique within this run and across runs and machines: a random UUID, the process id and a
// per-process counter. Names one request to the display (the transfer id) and the answers to it.
std::string makeGloballyUniqueString();

}  // namespace platform::foundation
