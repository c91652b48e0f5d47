#include "mirroring/KVDecodeRateWatch.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {
using Duration = KVDecodeRateWatch::Clock::duration;

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// The median of the last `count` values.
template <typename Values>
Duration median(const Values& values, size_t count) {
    std::vector<Duration> last(values.end() - static_cast<std::ptrdiff_t>(std::min(count, values.size())), values.end());
    auto middle = last.begin() + static_cast<std::ptrdiff_t>(last.size() / 2);
    std::nth_element(last.begin(), middle, last.end());
    return *middle;
}
}  // namespace

KVDecodeRateWatch::KVDecodeRateWatch(Limits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)) {}

void KVDecodeRateWatch::pictureArrived() {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    if (arrived_++ > 0) {
        intervals_.push_back(now - lastArrival_);
        if (intervals_.size() > limits_.window) intervals_.pop_front();
    }
    lastArrival_ = now;
}

void KVDecodeRateWatch::queueFull() {
    std::lock_guard lock(mutex_);
    queueFull_ = true;
}

void KVDecodeRateWatch::decodingBegins(bool beginsPicture) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    if (beginsPicture) {
        ++begun_;
        decodeTimes_.push_back(Clock::duration::zero());
        if (decodeTimes_.size() > std::max(limits_.window, limits_.sustainedWindow)) decodeTimes_.pop_front();
    }
    decodingSince_ = now;
    decoding_ = true;
}

void KVDecodeRateWatch::decodingEnds() {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    // Units before the first picture (the parameter sets) belong to none.
    if (decoding_ && !decodeTimes_.empty()) decodeTimes_.back() += now - decodingSince_;
    decoding_ = false;
}

double KVDecodeRateWatch::decodingRateLocked() const {
    if (decodeTimes_.size() < limits_.minPictures) return 0;
    const Duration typical = median(decodeTimes_, limits_.window);
    return typical > Duration::zero() ? 1.0 / seconds(typical) : 0;
}

double KVDecodeRateWatch::sustainedDecodingRateLocked() const {
    // Only once the window lies wholly past the stream's first pictures.
    if (begun_ < limits_.window + limits_.sustainedWindow || decodeTimes_.size() < limits_.sustainedWindow) return 0;
    const auto total = std::accumulate(decodeTimes_.end() - static_cast<std::ptrdiff_t>(limits_.sustainedWindow),
                                       decodeTimes_.end(), Duration::zero());
    return total > Duration::zero() ? static_cast<double>(limits_.sustainedWindow) / seconds(total) : 0;
}

double KVDecodeRateWatch::streamRateLocked() const {
    if (intervals_.size() < limits_.minPictures) return 0;
    const Duration typical = median(intervals_, limits_.window);
    return typical >= limits_.together ? 1.0 / seconds(typical) : 0;
}

bool KVDecodeRateWatch::cannotKeepUp() {
    std::lock_guard lock(mutex_);
    if (cannotKeepUp_) return true;
    // A full queue is judged only once the decoder has shown its pace.
    if (queueFull_ && begun_ >= limits_.minPictures) return cannotKeepUp_ = true;
    const uint64_t waiting = arrived_ - std::min(arrived_, begun_);
    if (waiting == 0) return false;  // the usual case, judged without a median
    const double decoding = decodingRateLocked();
    if (decoding <= 0) return false;
    if (static_cast<double>(waiting) / decoding > seconds(limits_.maxCatchUp)) return cannotKeepUp_ = true;
    const double stream = streamRateLocked();
    if (stream <= 0) return false;
    const double sustained = sustainedDecodingRateLocked();
    return cannotKeepUp_ = decoding < stream || (sustained > 0 && sustained < stream);
}

bool KVDecodeRateWatch::decodingAgainCostsLess(uint64_t sinceKey, uint64_t keyInterval) const {
    std::lock_guard lock(mutex_);
    const double decoding = decodingRateLocked();
    if (decoding <= 0) return true;
    const double pictureTime = 1.0 / decoding;
    const double stream = streamRateLocked();
    // Pictures that all wait already (a clip at once) are each a whole picture's time late on one thread.
    // So are those behind a full queue: the listener waits for room there, so arrivals follow the decoder
    // and the stream's own rate is not seen.
    const double lateness =
        stream > 0 && !queueFull_ ? std::max(0.0, pictureTime - 1.0 / stream) : pictureTime;
    if (keyInterval == 0) keyInterval = static_cast<uint64_t>(2.0 * (stream > 0 ? stream : 30.0));
    const double rest = static_cast<double>(keyInterval > sinceKey ? keyInterval - sinceKey : 0);
    return static_cast<double>(sinceKey) * pictureTime / 2 <= rest * lateness;
}

double KVDecodeRateWatch::decodingRate() const {
    std::lock_guard lock(mutex_);
    return decodingRateLocked();
}

double KVDecodeRateWatch::sustainedDecodingRate() const {
    std::lock_guard lock(mutex_);
    return sustainedDecodingRateLocked();
}

double KVDecodeRateWatch::streamRate() const {
    std::lock_guard lock(mutex_);
    return streamRateLocked();
}

uint64_t KVDecodeRateWatch::picturesWaiting() const {
    std::lock_guard lock(mutex_);
    return arrived_ - std::min(arrived_, begun_);
}
