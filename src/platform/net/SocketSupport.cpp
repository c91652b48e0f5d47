#include "platform/net/SocketSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/foundation/RunLoop.h"

namespace platform::net {

namespace {
// Longer time-outs are as good as none; the bound keeps the conversion to timer ticks in range.
constexpr double kLongestTimeout = 1.0e7;
}  // namespace

bool isResourceAcceptError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::shared_ptr<foundation::Queue> queueOrMain(std::shared_ptr<foundation::Queue> queue) {
    if (queue) return queue;
    // The main run loop lives as long as the process: a non-owning pointer is enough.
    return std::shared_ptr<foundation::Queue>(std::shared_ptr<foundation::Queue>{}, &foundation::RunLoop::main());
}

void releaseQueue(std::shared_ptr<foundation::Queue>& queue) {
    if (!queue) return;
    // Only a serial queue's destructor needs the detour, and not on its own thread (it lets its thread go
    // then). Other queues (a data connection's, the main run loop) are let go here: a hand-off to a worker
    // for every socket that ends cost each short connection a thread switch.
    if (!dynamic_cast<foundation::SerialQueue*>(queue.get()) || queue->isCurrent()) {
        queue.reset();
        return;
    }
    foundation::globalQueue().async([released = std::move(queue)] {});
}

bool timeoutDuration(double seconds, asio::steady_timer::duration& duration) {
    if (!(seconds >= 0.0)) return false;
    duration = std::chrono::duration_cast<asio::steady_timer::duration>(
        std::chrono::duration<double>(std::min(seconds, kLongestTimeout)));
    return true;
}

}  // namespace platform::net
