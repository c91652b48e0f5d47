#include "platform/net/IoService.h"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include <cstdlib>
#include <future>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"

namespace platform::net {

namespace {
thread_local bool tOnIoThread = false;

// Marks the calling thread as doing the I/O thread's work for a while.
class IoThreadScope {
public:
    IoThreadScope() : previous_(tOnIoThread) { tOnIoThread = true; }
    ~IoThreadScope() { tOnIoThread = previous_; }
    IoThreadScope(const IoThreadScope&) = delete;
    IoThreadScope& operator=(const IoThreadScope&) = delete;

private:
    bool previous_;
};
}  // namespace

IoService& IoService::shared() {
    static IoService* instance = new IoService();  // never destroyed: handlers may run until exit
    return *instance;
}

IoService::IoService() : work_(asio::make_work_guard(io_)) {
    // Asio's error categories are statics made on first use; made now, they outlive the exit hook below.
    (void)asio::error::get_misc_category();
    (void)asio::error::get_netdb_category();
    (void)asio::error::get_addrinfo_category();
    (void)asio::system_category();
    std::atexit([] { shared().shutdown(); });

    thread_ = std::thread([this] {
        foundation::setCurrentThreadName("net.io");
        tOnIoThread = true;
        for (;;) {
            try {
                io_.run();
                return;
            } catch (const std::exception& e) {
                // A handler must never end the thread every socket depends on.
                KVLog("net.io: handler threw: %s", e.what());
            }
        }
    });
}

void IoService::shutdown() {
    std::lock_guard lock(stopMutex_);
    stopped_ = true;
    io_.stop();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    // What was posted but not run (a caller waiting in runSync, cancelled operations) runs here, while
    // everything it uses still exists.
    IoThreadScope scope;
    io_.restart();
    io_.poll();
}

void IoService::post(std::function<void()> task) { asio::post(io_, std::move(task)); }

void IoService::runSync(const std::function<void()>& task) {
    if (tOnIoThread) {
        task();
        return;
    }
    std::unique_lock lock(stopMutex_);
    if (stopped_) {
        // The process is exiting and the I/O thread is gone: the caller does the work, one at a time.
        IoThreadScope scope;
        task();
        return;
    }
    std::promise<void> done;
    asio::post(io_, [&] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    lock.unlock();
    done.get_future().get();
}

bool IoService::isCurrent() const { return tOnIoThread; }

}  // namespace platform::net
