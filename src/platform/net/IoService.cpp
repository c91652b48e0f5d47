#include "platform/net/IoService.h"

#include <asio/post.hpp>

#include <future>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"

namespace platform::net {

namespace {
thread_local bool tOnIoThread = false;
}  // namespace

IoService& IoService::shared() {
    static IoService* instance = new IoService();  // never destroyed: handlers may run until exit
    return *instance;
}

IoService::IoService() : work_(asio::make_work_guard(io_)) {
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
    thread_.detach();
}

void IoService::post(std::function<void()> task) { asio::post(io_, std::move(task)); }

void IoService::runSync(const std::function<void()>& task) {
    if (tOnIoThread) {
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
    done.get_future().get();
}

bool IoService::isCurrent() const { return tOnIoThread; }

}  // namespace platform::net
