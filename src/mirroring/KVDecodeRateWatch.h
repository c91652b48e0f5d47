#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

// Tells the decoder when one thread cannot keep up with the stream, from the rate at which it decodes
// pictures against the rate at which they arrive:
//  - the stream's rate is one over the median interval between the last `window` arrivals, which a
//    burst of pictures that come together (a network hiccup caught up) does not move;
//  - the typical decoding rate is one over the median time of the last `window` pictures: it is not
//    moved by the first pictures of a stream (buffers and threads being set up cost ten times a
//    picture) nor by the key pictures;
//  - the sustained decoding rate is the pictures of the last `sustainedWindow` divided by the time they
//    took, key pictures and all; it leaves out the stream's first `window` pictures, and tells a decoder
//    that falls behind only through its key pictures;
//  - either rate below the stream's means that one thread cannot keep up;
//  - pictures that come together say nothing of the stream's pace (a burst, or a clip handed over at
//    once): they are judged by how long their backlog would take to decode, and a backlog cleared
//    within `maxCatchUp` is a burst caught up with;
//  - a full queue (the listener waits for room) means the stream comes faster than it is decoded; it is
//    judged only once `minPictures` have been decoded, so that a queue filled by the stream's first burst
//    does not decide before the decoder has shown its pace.
// Arrivals are told on the listener's thread, the rest on the decoding thread.
class KVDecodeRateWatch {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        size_t window = 30;            // pictures, for the stream's rate and the typical decoding rate
        size_t minPictures = 12;       // decoded and arrived before any judgement
        size_t sustainedWindow = 120;  // pictures
        Clock::duration together = std::chrono::milliseconds(1);  // arrivals closer than this come together
        Clock::duration maxCatchUp = std::chrono::seconds(2);
    };

    explicit KVDecodeRateWatch(std::function<Clock::time_point()> now = Clock::now)
        : KVDecodeRateWatch(Limits{}, std::move(now)) {}
    KVDecodeRateWatch(Limits limits, std::function<Clock::time_point()> now);

    // A unit that begins a picture was queued.
    void pictureArrived();
    // A unit could not be queued at once: the queue is full.
    void queueFull();
    // Around the decoding of each unit; `beginsPicture` for the first slice of a picture.
    void decodingBegins(bool beginsPicture);
    void decodingEnds();

    // After a unit: whether one thread cannot keep up (it stays so once said).
    bool cannotKeepUp();

    // Frame threads can begin only at a key picture: either the pictures since the last one are decoded
    // again (`sinceKey` of them, on frame threads: about half a picture's time each), or one thread goes
    // on until the next key picture (the rest of `keyInterval`, each picture adding the time it takes
    // over the stream's interval). Whether decoding again costs less. `keyInterval` 0: not known yet,
    // taken as two seconds of the stream.
    bool decodingAgainCostsLess(uint64_t sinceKey, uint64_t keyInterval) const;

    // What the judgement saw, for the log line: pictures a second decoded (typical, sustained) and
    // arriving; 0 where not known yet.
    double decodingRate() const;
    double sustainedDecodingRate() const;
    double streamRate() const;
    // Pictures that arrived and whose decoding has not begun.
    uint64_t picturesWaiting() const;

private:
    double decodingRateLocked() const;
    double sustainedDecodingRateLocked() const;
    double streamRateLocked() const;

    const Limits limits_;
    const std::function<Clock::time_point()> now_;

    mutable std::mutex mutex_;
    std::deque<Clock::duration> intervals_;  // between the last arrivals
    Clock::time_point lastArrival_{};
    uint64_t arrived_ = 0;
    uint64_t begun_ = 0;
    std::deque<Clock::duration> decodeTimes_;  // per picture, the last one still growing
    Clock::time_point decodingSince_{};
    bool decoding_ = false;
    bool queueFull_ = false;
    bool cannotKeepUp_ = false;
};
