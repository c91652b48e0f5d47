#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"
#include "support/StreamGenerator.h"

namespace kvtest {

// The display's side of category 3 and of the screen stream on a FakeDisplay: it answers the
// screen-size request (3/6 -> 3/20 by TCP to the app), and on start streaming (3/0) connects from its
// bind address to the app's stream port and sends a clip; stop streaming (3/1) closes that connection.
// A new start begins the clip again on a new connection.
//
// Each picture is written in one piece together with the first four bytes of the next one, so that the
// app can hand the picture on as soon as the piece arrives; after the clip a delimiter unit does that
// for the last picture. The stream can be paced and paused.
class FakeDisplayMirroring {
public:
    using Clock = std::chrono::steady_clock;
    using Seconds = FakeDisplay::Seconds;

    struct Options {
        int width = 0;  // the screen size answered to 3/6
        int height = 0;
        bool answersSize = true;  // false: the request is not answered
        uint16_t streamPort = 0;  // the app's stream port
        // When set, asked at each connect instead (a stream port that the app's system chose).
        std::function<uint16_t()> streamPortSource;
        double fps = 0;           // pictures per second; 0: as fast as the connection takes them
    };

    FakeDisplayMirroring(FakeDisplay& display, AppEndpoint app, StreamGenerator::Clip clip, Options options);
    ~FakeDisplayMirroring();
    FakeDisplayMirroring(const FakeDisplayMirroring&) = delete;
    FakeDisplayMirroring& operator=(const FakeDisplayMirroring&) = delete;

    void setAnswersSize(bool on) { answersSize_ = on; }
    // Holds the stream before the next picture until resume().
    void pause();
    void resume();
    // Ends the stream as 3/1 would.
    void stopStreaming();

    size_t sizeRequests() const { return sizeRequests_.load(); }
    size_t startRequests() const { return startRequests_.load(); }
    size_t stopRequests() const { return stopRequests_.load(); }
    // Stream connections the app took.
    size_t connections() const { return connections_.load(); }
    // Pictures written on the current (or last) connection.
    size_t picturesSent() const;
    // When each picture of the current connection was written.
    std::vector<Clock::time_point> pictureSentTimes() const;
    // Waits (running the main run loop) until the whole clip has been written on one connection.
    bool waitForClipSent(Seconds timeout);

    const StreamGenerator::Clip& clip() const { return clip_; }

private:
    void startStreaming(const std::string& host);
    void stream(std::string host, uint64_t generation);
    bool writeAll(int fd, const uint8_t* data, size_t size);

    FakeDisplay& display_;
    const AppEndpoint app_;
    const StreamGenerator::Clip clip_;
    const Options options_;
    std::atomic<bool> answersSize_;
    std::atomic<size_t> sizeRequests_{0};
    std::atomic<size_t> startRequests_{0};
    std::atomic<size_t> stopRequests_{0};
    std::atomic<size_t> connections_{0};
    std::atomic<bool> clipSent_{false};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t generation_ = 0;  // a new stream ends the old one
    bool paused_ = false;
    bool closing_ = false;
    int socket_ = -1;
    std::vector<Clock::time_point> sentTimes_;
    std::vector<std::thread> threads_;
};

}  // namespace kvtest
