#include "platform/foundation/MainThread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform::foundation {

// Either condition counts, because tests run the main loop only at times.
bool isMainThread() {
    if (RunLoop::main().isCurrent()) return true;
    // Only the first thread has a thread id equal to the process id.
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

}  // namespace platform::foundation
