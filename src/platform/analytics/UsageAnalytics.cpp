/*
 * Turns each call into one JSON record, stamps it with the UTC time and the current app version,
 * and appends it as a line to the analytics file. The mutex guards the version, the started flag
 * and the file write, and the path is worked out again for every record, so a change of the app
 * home sends later records to the new file.
 */
#include "platform/analytics/UsageAnalytics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/foundation/AppHome.h"
#include "platform/foundation/KVLog.h"

namespace platform::analytics {

namespace {

// UTC time with milliseconds, e.g. "2024-05-01T09:30:12.345Z".
std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    // strftime fills in the whole seconds and returns their length, and the milliseconds go right
    // after them: a count of 1234 ms gives second 1 and the suffix ".234Z".
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis % 1000));
    return text;
}

}  // namespace

UsageAnalytics& UsageAnalytics::shared() {
    // The pointer is never deleted, so no destructor runs at exit and calls made during static
    // destruction still reach the client.
    static UsageAnalytics* instance = new UsageAnalytics();  // lives as long as the process
    return *instance;
}

UsageAnalytics::UsageAnalytics(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

void UsageAnalytics::setAppVersion(const std::string& version) {
    std::lock_guard lock(mutex_);
    version_ = version;
}

std::string UsageAnalytics::appVersion() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void UsageAnalytics::startWithAppKey(const std::string& appKey, const std::optional<std::string>& channel) {
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock before the record is written, so of two concurrent starts
        // only one writes a record.
        if (started_) return;
        started_ = true;
    }
    nlohmann::json record = {{"type", "start"}, {"hasAppKey", !appKey.empty()}};
    if (channel) record["channel"] = *channel;
    // Appended after the lock is released, because append takes the same non-recursive mutex
    // itself.
    append(std::move(record));
}

bool UsageAnalytics::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void UsageAnalytics::beginLogPageView(const std::string& page) {
    append({{"type", "page_begin"}, {"page", page}});
}

void UsageAnalytics::endLogPageView(const std::string& page) { append({{"type", "page_end"}, {"page", page}}); }

void UsageAnalytics::event(const std::string& eventId) { append({{"type", "event"}, {"event", eventId}}); }

std::filesystem::path UsageAnalytics::filePath() const {
    return file_ ? *file_ : platform::foundation::homePath() / kFileName;
}

void UsageAnalytics::append(nlohmann::json record) {
    record["time"] = timestamp();
    // Read through appVersion before the mutex is taken below, since taking it twice on one thread
    // would deadlock.
    record["version"] = appVersion();
    // Texts from the app are not guaranteed UTF-8; replace what is not rather than lose the record.
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    const auto path = filePath();
    std::lock_guard lock(mutex_);
    // One write of the whole line to a file opened for appending: lines never interleave.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        KVLog("analytics: cannot open %s: %s(errno: %d)", path.c_str(), std::strerror(errno), errno);
        return;
    }
    ssize_t written;
    // A write cut short by a signal before writing anything is retried; a partial write is logged
    // and not continued.
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(line.size())) {
        KVLog("analytics: cannot write %s: %s(errno: %d)", path.c_str(), std::strerror(errno), errno);
    }
    ::close(fd);
}

}  // namespace platform::analytics
