#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"
#include "support/StreamGenerator.h"
#include "support/StreamSource.h"

namespace kvtest {

// The display's side of category 3 and of the screen stream on a FakeDisplay: it answers the
// screen-size request (3/6 -> 3/20 by TCP to the app that asked), and on start streaming (3/0) connects
// from its bind address to the asking app's stream port and sends a clip, or pictures made as they are
// due; stop streaming (3/1) closes that connection. A new start begins the stream again on a new
// connection.
//
// Each picture is written in one piece together with the start code of what follows it, so that the
// app can hand the picture on as soon as the piece arrives (StreamSource). The stream can be paced and
// paused.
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
        // Whose category 3 requests are served; empty: everyone's. The others are ignored.
        std::function<bool(const std::string& host)> acceptsHost;
        // Told, in one line each, how the stream connections go (for a person watching).
        std::function<void(const std::string& line)> log;
    };

    FakeDisplayMirroring(FakeDisplay& display, AppEndpoint app, StreamGenerator::Clip clip, Options options);
    // Streams what `source` makes, a fresh source for each connection (StreamSource::live for a moving
    // picture without end).
    FakeDisplayMirroring(FakeDisplay& display, AppEndpoint app, StreamSource::Factory source, Options options);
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
    // Waits (running the main run loop) until the whole clip (a source to its end) has been written on
    // one connection.
    bool waitForClipSent(Seconds timeout);

    // The clip given at construction; empty with a source.
    const StreamGenerator::Clip& clip() const { return clip_; }

private:
    FakeDisplayMirroring(FakeDisplay& display, AppEndpoint app, StreamGenerator::Clip clip,
                         StreamSource::Factory source, Options options);
    bool accepts(const FakeDisplay::Message& message) const;
    void report(const std::string& line) const;
    void startStreaming(const std::string& host);
    void stream(std::string host, uint64_t generation);
    bool writeAll(int fd, const uint8_t* data, size_t size);

    FakeDisplay& display_;
    const AppEndpoint app_;
    const StreamGenerator::Clip clip_;
    const StreamSource::Factory source_;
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
    struct Streamer {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;  // set when stream() has returned
    };
    std::vector<Streamer> threads_;
};

}  // namespace kvtest
