#include <asio/signal_set.hpp>

#include <csignal>

#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"

int main() {
    using platform::foundation::RunLoop;
    auto& loop = RunLoop::main();
    asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code&, int signal) {
        KVLog("signal %d: stopping", signal);
        loop.stop();
    });
    KVLog("kavelin started");
    loop.run();
    KVLog("kavelin stopped");
    return 0;
}
