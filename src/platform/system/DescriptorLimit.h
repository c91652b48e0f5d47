#pragma once

#include <cstddef>

// How many descriptors this process may have open (the soft RLIMIT_NOFILE).
namespace platform::system {

// The soft limit now; SIZE_MAX when there is none.
size_t descriptorLimit();

// Raises the soft limit to the hard one where the system allows, once at start: a desktop's usual soft
// limit of 1,024 is small for the connections a display opens besides the app's own sockets and files.
// Logs when it cannot; answers the soft limit now.
size_t raiseDescriptorLimit();

}  // namespace platform::system
