/*
 * Reads and raises the soft RLIMIT_NOFILE, turning rlim_t into size_t and answering SIZE_MAX when
 * there is no limit or it cannot be read.
 */
#include "platform/system/DescriptorLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/foundation/KVLog.h"

namespace platform::system {

namespace {

size_t asCount(rlim_t limit) {
    // RLIM_INFINITY and a value past size_t's range both become SIZE_MAX, so callers never see a
    // truncated count.
    if (limit == RLIM_INFINITY || limit > SIZE_MAX) return SIZE_MAX;
    return static_cast<size_t>(limit);
}

}  // namespace

size_t descriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return SIZE_MAX;
    return asCount(limit.rlim_cur);
}

size_t raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        KVLog("descriptor limit unknown: %s(errno: %d)", std::strerror(errno), errno);
        return SIZE_MAX;
    }
    // Already at the hard limit: setrlimit is not called.
    if (limit.rlim_cur == limit.rlim_max) return asCount(limit.rlim_cur);
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        KVLog("descriptor limit stays at %llu: %s(errno: %d)", static_cast<unsigned long long>(limit.rlim_cur),
              std::strerror(errno), errno);
        // On failure the unchanged soft limit is answered.
        return asCount(limit.rlim_cur);
    }
    return asCount(raised.rlim_cur);
}

}  // namespace platform::system
