#pragma once

#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include "platform/foundation/Dispatch.h"

namespace platform::net {

// The delegate queue a socket made with no queue reports on: the main run loop.
std::shared_ptr<foundation::Queue> queueOrMain(std::shared_ptr<foundation::Queue> queue);

// Lets go of a socket's reference to its delegate queue; a serial queue's, off its own thread, on a worker
// of the global queue. The last reference may be ours, and a serial queue must not be destroyed on the I/O
// thread (its tasks may be waiting for the I/O thread) nor block a thread while it ends.
void releaseQueue(std::shared_ptr<foundation::Queue>& queue);

// The system is out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM): the connection waits in
// its queue, and a descriptor may be free again in a moment. Any host can cause this by opening connections
// faster than they are closed, so a listener pauses and accepts again rather than ending.
bool isResourceAcceptError(int error);
// How long a listener waits before it accepts again after such an error, or before it opens its socket
// again after a failure.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// A time-out in seconds as a timer duration; negative (or not a number) means none and answers false.
bool timeoutDuration(double seconds, asio::steady_timer::duration& duration);

}  // namespace platform::net
