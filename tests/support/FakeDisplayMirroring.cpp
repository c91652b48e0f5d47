#include "support/FakeDisplayMirroring.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/foundation/RunLoop.h"

namespace kvtest {

namespace {
constexpr int64_t kCategory = 3;
// An access unit delimiter: ends the last picture's unit.
const std::vector<uint8_t> kDelimiter{0, 0, 0, 1, 0x09, 0x10};
}  // namespace

FakeDisplayMirroring::FakeDisplayMirroring(FakeDisplay& display, AppEndpoint app, StreamGenerator::Clip clip,
                                           Options options)
    : display_(display), app_(std::move(app)), clip_(std::move(clip)), options_(options),
      answersSize_(options.answersSize) {
    display_.onJson(kCategory, 6, [this](FakeDisplay& d, const FakeDisplay::Message&) {
        ++sizeRequests_;
        if (!answersSize_) return;
        d.sendTcp(FakeDisplay::jsonEnvelope({{"act", kCategory}, {"cmd", 20}, {"width", options_.width},
                                              {"height", options_.height}}),
                  app_.host, app_.tcpPort);
    });
    display_.onJson(kCategory, 0, [this](FakeDisplay&, const FakeDisplay::Message& message) {
        ++startRequests_;
        startStreaming(message.fromHost);
    });
    display_.onJson(kCategory, 1, [this](FakeDisplay&, const FakeDisplay::Message&) {
        ++stopRequests_;
        stopStreaming();
    });
}

FakeDisplayMirroring::~FakeDisplayMirroring() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        ++generation_;
        if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
        threads.swap(threads_);
    }
    changed_.notify_all();
    for (auto& t : threads) t.join();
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
        if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
    }
    changed_.notify_all();
}

void FakeDisplayMirroring::startStreaming(const std::string& host) {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    const uint64_t generation = ++generation_;
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
    clipSent_ = false;
    threads_.emplace_back([this, host, generation] { stream(host, generation); });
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
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void FakeDisplayMirroring::stream(std::string host, uint64_t generation) {
    // Connect from the display's address, as the display does.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    to.sin_port = htons(options_.streamPortSource ? options_.streamPortSource() : options_.streamPort);
    const bool addressed = inet_pton(AF_INET, display_.bindAddress().c_str(), &from.sin_addr) == 1 &&
                           inet_pton(AF_INET, host.c_str(), &to.sin_addr) == 1;
    if (!addressed || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) {
            ::close(fd);
            return;
        }
        socket_ = fd;
        sentTimes_.clear();
    }
    ++connections_;

    const auto& bytes = clip_.bytes;
    const auto interval = options_.fps > 0 ? std::chrono::duration_cast<Clock::duration>(Seconds(1.0 / options_.fps))
                                           : Clock::duration::zero();
    auto due = Clock::now();
    size_t written = 0;
    bool ok = true;
    for (size_t i = 0; ok && i < clip_.frameEnds.size(); ++i) {
        {
            std::unique_lock lock(mutex_);
            if (interval.count() > 0) changed_.wait_until(lock, due, [&] { return generation != generation_; });
            changed_.wait(lock, [&] { return generation != generation_ || !paused_; });
            if (generation != generation_) break;
        }
        due = std::max(due, Clock::now()) + interval;  // after a pause the pace starts again from now
        // The picture and the first four bytes of the next one (or the delimiter after the last).
        const size_t end = std::min(clip_.frameEnds[i] + 4, bytes.size());
        ok = writeAll(fd, bytes.data() + written, end - written);
        written = end;
        if (ok && i + 1 == clip_.frameEnds.size()) {
            ok = writeAll(fd, bytes.data() + written, bytes.size() - written) &&
                 writeAll(fd, kDelimiter.data(), kDelimiter.size());
            written = bytes.size();
        }
        if (ok) {
            std::lock_guard lock(mutex_);
            sentTimes_.push_back(Clock::now());
        }
    }
    if (ok && written == bytes.size()) clipSent_ = true;

    // Keep the connection open, as a display does, until the stream is stopped or replaced.
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return generation != generation_; });
        if (socket_ == fd) socket_ = -1;
    }
    ::close(fd);
}

}  // namespace kvtest
