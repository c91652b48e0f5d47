#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <thread>

namespace platform::net {

// The one I/O thread every socket of the process works on. Started on first use and never destroyed, so
// sockets (and handlers still queued at exit) can always rely on it. A single thread means the work of
// all sockets is serialised: no socket state needs a lock on the I/O side.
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

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace platform::net
