#include "platform/media/CodecLogRouting.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/KVLogThrottle.h"

namespace platform::media {

namespace {

// A line that never ends (no newline) is written once it reaches this length.
constexpr size_t kLongestLine = 4096;
// Kinds of message throttled apart; kinds past these share one throttle.
constexpr size_t kThrottledKinds = 256;

// What a thread has been sent of a line so far: FFmpeg may send a line in pieces, and threads (the
// decoder's frame threads) send theirs side by side.
struct PendingLine {
    std::string text;
    std::string kind;  // the format of its first piece (and which of the piece's lines it is)
    int level = AV_LOG_INFO;
    int printPrefix = 1;  // whether the next piece begins a line (FFmpeg's own flag)
};
thread_local PendingLine pending;

class Throttles {
public:
    KVLogThrottle& forKind(const std::string& kind) {
        std::lock_guard lock(mutex_);
        if (const auto found = byKind_.find(kind); found != byKind_.end()) return *found->second;
        if (byKind_.size() >= kThrottledKinds) return others_;
        return *byKind_.emplace(kind, std::make_unique<KVLogThrottle>()).first->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<KVLogThrottle>> byKind_;
    KVLogThrottle others_;
};

Throttles& throttles() {
    static auto* throttles = new Throttles;  // decoding threads may log until the process ends
    return *throttles;
}

const char* levelName(int level) {
    if (level <= AV_LOG_FATAL) return "fatal";
    if (level <= AV_LOG_ERROR) return "error";
    if (level <= AV_LOG_WARNING) return "warning";
    if (level <= AV_LOG_INFO) return "info";
    return "verbose";
}

void writeLine(const std::string& kind, int level, std::string text) {
    // Control characters become '?', as FFmpeg's own output has them: text taken from a stream does not
    // reach the terminal as it is.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
    }
    if (text.empty()) return;
    throttles().forKind(kind).log("FFmpeg %s: %s", levelName(level), text.c_str());
}

void handleMessage(void* context, int level, const char* format, va_list args) {
    if (level > av_log_get_level() || level >= AV_LOG_DEBUG) return;
    PendingLine& line = pending;
    char piece[1024];
    av_log_format_line2(context, level, format, args, piece, sizeof piece, &line.printPrefix);
    if (line.text.empty()) {
        line.kind = format != nullptr ? format : "";
        line.level = level;
    }
    line.text += piece;
    // A piece may end the line, or hold several lines: each line of a message is a kind of its own.
    for (size_t end, next = 1; (end = line.text.find_first_of("\r\n")) != std::string::npos; ++next) {
        writeLine(line.kind, line.level, line.text.substr(0, end));
        line.text.erase(0, end + 1);
        line.kind = std::string(format != nullptr ? format : "") + '\n' + std::to_string(next);
        line.level = level;
    }
    if (line.text.size() >= kLongestLine) {
        writeLine(line.kind, line.level, std::move(line.text));
        line.text.clear();
    }
}

}  // namespace

void routeCodecMessagesToAppLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&handleMessage); });
}

}  // namespace platform::media
