#pragma once

#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Dispatch.h"

namespace platform::foundation {

class Timer;

// The main run loop: the app's main thread runs it; the UI, the timers and the delayed calls live on it.
// It is also the main queue. Tests run it with runUntil(predicate, timeout) instead of sleeping.
class RunLoop final : public Queue {
public:
    static RunLoop& main();
    RunLoop();
    ~RunLoop() override;

    // Runs tasks and timers on the calling thread until stop() is called.
    void run();
    // Runs tasks and timers on the calling thread until the predicate holds or the timeout passes;
    // returns the predicate's last value.
    bool runUntil(const std::function<bool()>& predicate, Seconds timeout);
    // Runs whatever is ready now, without waiting.
    void drain();
    // Makes run() return; callable from any thread.
    void stop();

    void async(Task task) override;
    bool isCurrent() const override;
    const std::string& label() const override { return label_; }

    // Calls `task` on this loop after `delay`, unless cancelled by (target, key) before then. A null
    // target is allowed. Callable from any thread.
    void performAfter(const void* target, const std::string& key, Seconds delay, Task task);
    // Cancels the pending delayed calls of (target, key), or of the target for any key.
    void cancelPerforms(const void* target, const std::string& key);
    void cancelPerforms(const void* target);

    asio::io_context& context() { return io_; }

private:
    struct Pending {
        const void* target;
        std::string key;
        std::weak_ptr<Timer> timer;
    };

    std::string label_ = "main";
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::atomic<std::thread::id> runner_{};
    std::mutex performsMutex_;
    std::vector<Pending> performs_;
};

inline RunLoop& mainQueue() { return RunLoop::main(); }

}  // namespace platform::foundation
