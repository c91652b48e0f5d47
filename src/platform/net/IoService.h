#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <mutex>
#include <thread>

namespace platform::net {

// The one I/O thread every socket of the process works on. Started on first use and never destroyed, so
// sockets (and handlers still queued) can always rely on it. A single thread means the work of all sockets
// is serialised: no socket state needs a lock on the I/O side.
//
// At process exit the thread is stopped before the statics that handlers use (Asio's error categories)
// are destroyed; from then on work is run on the calling thread, one caller at a time.
class IoService {
public:
    static IoService& shared();

    asio::io_context& context() { return io_; }

    // Runs `task` on the I/O thread later.
    void post(std::function<void()> task);
    // Runs `task` on the I/O thread and waits for it; on the I/O thread itself it runs inline.
    void runSync(const std::function<void()>& task);
    // True on the I/O thread.
    bool isCurrent() const;

    IoService(const IoService&) = delete;
    IoService& operator=(const IoService&) = delete;

private:
    IoService();
    ~IoService() = delete;  // lives as long as the process
    void shutdown();

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    std::mutex stopMutex_;
    bool stopped_ = false;
};

}  // namespace platform::net
