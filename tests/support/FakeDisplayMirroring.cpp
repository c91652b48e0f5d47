/*
 * Plays the display side of screen mirroring: it answers size requests and, on each start request,
 * opens a stream connection back to the app on its own thread. Every start bumps a generation
 * counter under `mutex_`, and each stream thread keeps the generation it was started with. When
 * the counter moves on, the thread stops sending, waits no longer and closes its socket. Shutting
 * down the shared `socket_` unblocks a send in progress. Pacing and pausing are waits on the
 * `changed_` condition variable, and the destructor joins every thread.
 */
#include "support/FakeDisplayMirroring.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/foundation/RunLoop.h"

namespace kvtest {

namespace {
constexpr int64_t kCategory = 3;
}  // namespace

// A clip is streamed through a factory built by StreamSource::clip, and the clip is also kept for
// clip().
FakeDisplayMirroring::FakeDisplayMirroring(FakeDisplay& display, AppEndpoint app, StreamGenerator::Clip clip,
                                           Options options)
    : FakeDisplayMirroring(display, std::move(app), clip, StreamSource::clip(clip), std::move(options)) {}

FakeDisplayMirroring::FakeDisplayMirroring(FakeDisplay& display, AppEndpoint app, StreamSource::Factory source,
                                           Options options)
    : FakeDisplayMirroring(display, std::move(app), {}, std::move(source), std::move(options)) {}

FakeDisplayMirroring::FakeDisplayMirroring(FakeDisplay& display, AppEndpoint app, StreamGenerator::Clip clip,
                                           StreamSource::Factory source, Options options)
    : display_(display), app_(std::move(app)), clip_(std::move(clip)), source_(std::move(source)),
      options_(std::move(options)),
      answersSize_(options_.answersSize) {
    display_.onJson(kCategory, 6, [this](FakeDisplay& d, const FakeDisplay::Message& message) {
        if (!accepts(message)) return;
        ++sizeRequests_;
        // A request is counted even when it goes unanswered.
        if (!answersSize_) return;
        d.sendTcp(FakeDisplay::jsonEnvelope({{"act", kCategory}, {"cmd", 20}, {"width", options_.width},
                                              {"height", options_.height}}),
                  message.fromHost.empty() ? app_.host : message.fromHost, app_.tcpPort);
    });
    display_.onJson(kCategory, 0, [this](FakeDisplay&, const FakeDisplay::Message& message) {
        if (!accepts(message)) return;
        ++startRequests_;
        startStreaming(message.fromHost.empty() ? app_.host : message.fromHost);
    });
    display_.onJson(kCategory, 1, [this](FakeDisplay&, const FakeDisplay::Message& message) {
        if (!accepts(message)) return;
        ++stopRequests_;
        stopStreaming();
    });
}

bool FakeDisplayMirroring::accepts(const FakeDisplay::Message& message) const {
    return !options_.acceptsHost || options_.acceptsHost(message.fromHost);
}

void FakeDisplayMirroring::report(const std::string& line) const {
    if (options_.log) options_.log(line);
}

// Setting `closing_` stops further starts, and the generation bump ends every waiting stream. The
// threads are swapped out and joined only after the mutex is released, because they need it to
// finish.
FakeDisplayMirroring::~FakeDisplayMirroring() {
    std::vector<Streamer> threads;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        ++generation_;
        if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
        threads.swap(threads_);
    }
    changed_.notify_all();
    for (auto& t : threads) t.thread.join();
}

void FakeDisplayMirroring::pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void FakeDisplayMirroring::resume() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    changed_.notify_all();
}

void FakeDisplayMirroring::stopStreaming() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        // Shutting down the socket makes a blocked send fail, so the streaming thread leaves its
        // loop at once.
        if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
    }
    changed_.notify_all();
}

void FakeDisplayMirroring::startStreaming(const std::string& host) {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    // The older thread sees that its generation no longer matches and ends; `clipSent_` is reset
    // for the new connection.
    const uint64_t generation = ++generation_;
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
    clipSent_ = false;
    // Streams that have ended are joined here, so that a display started and stopped many times does not
    // pile up threads.
    std::erase_if(threads_, [](Streamer& s) {
        // Only threads whose stream() has returned are joined, so this join does not wait on a
        // live stream while the mutex is held.
        if (!s.done->load()) return false;
        s.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([this, host, generation, done] {
                            stream(host, generation);
                            done->store(true);
                        }),
                        done});
}

size_t FakeDisplayMirroring::picturesSent() const {
    std::lock_guard lock(mutex_);
    return sentTimes_.size();
}

std::vector<FakeDisplayMirroring::Clock::time_point> FakeDisplayMirroring::pictureSentTimes() const {
    std::lock_guard lock(mutex_);
    return sentTimes_;
}

bool FakeDisplayMirroring::waitForClipSent(Seconds timeout) {
    return platform::foundation::RunLoop::main().runUntil([this] { return clipSent_.load(); }, timeout);
}

bool FakeDisplayMirroring::writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a peer that has closed give an error instead of SIGPIPE; a zero or
        // negative result ends the write as failed.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void FakeDisplayMirroring::stream(std::string host, uint64_t generation) {
    // With a port source, the port is asked for again on every connection.
    const uint16_t port = options_.streamPortSource ? options_.streamPortSource() : options_.streamPort;
    const std::string to = host + ":" + std::to_string(port);
    // Connect from the display's address, as the display does.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in from{}, address{};
    from.sin_family = address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const bool addressed = inet_pton(AF_INET, display_.bindAddress().c_str(), &from.sin_addr) == 1 &&
                           inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
    if (!addressed || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The errno text is added only when both addresses parsed, because then it comes from bind
        // or connect.
        report("stream: cannot connect to " + to + (addressed ? ": " + std::error_code(errno, std::generic_category()).message() : ""));
        ::close(fd);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // A stop or a new start that came during the connect leaves this connection unused.
        if (generation != generation_) {
            ::close(fd);
            return;
        }
        socket_ = fd;
        // The sent times cover the current connection only.
        sentTimes_.clear();
    }
    ++connections_;
    report("stream: connected to " + to);

    const auto source = source_();
    // With fps 25 the interval is 40 ms; with fps 0 it is zero and the first wait is skipped.
    const auto interval = options_.fps > 0 ? std::chrono::duration_cast<Clock::duration>(Seconds(1.0 / options_.fps))
                                           : Clock::duration::zero();
    auto due = Clock::now();
    bool ok = true;
    size_t pictures = 0;
    // The next piece is made before its time comes, so that it goes out on time.
    auto piece = source->next();
    while (ok && piece) {
        {
            std::unique_lock lock(mutex_);
            if (interval.count() > 0) changed_.wait_until(lock, due, [&] { return generation != generation_; });
            // A paused stream holds here until resume() or the end of its generation.
            changed_.wait(lock, [&] { return generation != generation_ || !paused_; });
            if (generation != generation_) break;
        }
        // If a pause ends 2 s after the due time, the next picture is due one interval after now,
        // not in a burst of late pictures.
        due = std::max(due, Clock::now()) + interval;  // after a pause the pace starts again from now
        ok = writeAll(fd, piece->data(), piece->size());
        if (!ok) break;
        ++pictures;
        {
            std::lock_guard lock(mutex_);
            sentTimes_.push_back(Clock::now());
        }
        piece = source->next();
    }
    // The clip counts as sent only when the source ran out and no write failed.
    if (ok && !piece) clipSent_ = true;

    // Keep the connection open, as a display does, until the stream is stopped or replaced.
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return generation != generation_; });
        // The shared socket is cleared only if a newer stream has not already replaced it.
        if (socket_ == fd) socket_ = -1;
    }
    ::close(fd);
    report("stream: closed after " + std::to_string(pictures) + (pictures == 1 ? " picture" : " pictures") +
           (ok ? "" : " (the app closed it)"));
}

}  // namespace kvtest
