#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::analytics {

// The usage-analytics client: the app version, a start with the application key, page begin and end,
// and named events. Every record is appended as one JSON line to a file in the app home
// ("analytics.jsonl"); nothing goes over the network. Records made before the start are kept as well.
// Thread-safe: lines from different threads never interleave.
class UsageAnalytics {
public:
    // The name of the file in the app home.
    static constexpr const char* kFileName = "analytics.jsonl";

    // The process-wide client, writing into the app home of the moment of each record.
    static UsageAnalytics& shared();

    // Writes into `file` when given, else into kFileName in the app home.
    explicit UsageAnalytics(std::optional<std::filesystem::path> file = std::nullopt);

    void setAppVersion(const std::string& version);
    std::string appVersion() const;

    // Starts the client once; a second start is ignored. The key itself is not written to the file.
    void startWithAppKey(const std::string& appKey, const std::optional<std::string>& channel = std::nullopt);
    bool isStarted() const;

    void beginLogPageView(const std::string& page);
    void endLogPageView(const std::string& page);
    void event(const std::string& eventId);

    // Where the records go now.
    std::filesystem::path filePath() const;

private:
    void append(nlohmann::json record);

    const std::optional<std::filesystem::path> file_;
    mutable std::mutex mutex_;
    std::string version_;
    bool started_ = false;
};

}  // namespace platform::analytics
