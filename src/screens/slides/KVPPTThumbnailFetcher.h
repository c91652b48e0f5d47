#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "screens/slides/KVPPTImageSource.h"
#include "util/OVQueue.h"

// Fetches the small images of a presentation on a thread of its own, in batches: it asks for up to
// kBatchSize thumbnails, waits until every one it asked for has arrived or finally failed, then asks for
// the next. One mutex guards the in-flight set and the condition; the thread never holds it while it asks
// the source, so an answer that comes back at once cannot wait on the thread.
class KVPPTThumbnailFetcher {
public:
    static constexpr size_t kBatchSize = 15;

    explicit KVPPTThumbnailFetcher(std::shared_ptr<KVPPTImageSource> source);
    ~KVPPTThumbnailFetcher();  // stops and joins the thread
    KVPPTThumbnailFetcher(const KVPPTThumbnailFetcher&) = delete;
    KVPPTThumbnailFetcher& operator=(const KVPPTThumbnailFetcher&) = delete;

    // Stops a running thread (joins it), queues `remotePaths` and starts a new thread that fetches them as
    // type 1 with `userInfo` into `folder`, for presentation `fuid`.
    void start(std::vector<std::string> remotePaths, std::filesystem::path folder, std::string userInfo,
               std::string fuid);
    // Stops the thread and waits for it to end. Nothing when none runs.
    void stop();
    bool isRunning() const;

    // A small image is in place (its local path): out of the in-flight set; the thread goes on once the
    // set is empty.
    void didRetrieveSamllImage(const std::string& localPath);
    // A small image failed for good: the thread no longer waits for it.
    void didFailSmallImage(const std::string& localPath);

    // For tests and diagnostics.
    size_t queuedCount() const { return imageSignalNameQueue_->count(); }
    size_t inFlightCount() const;
    uint64_t batchesRequested() const { return batches_.load(); }
    // True while the thread waits for the arrivals of a batch.
    bool isWaiting() const;

private:
    void doRetrieveThumbnails(std::filesystem::path folder, std::string userInfo, std::string fuid);
    void finish(const std::string& localPath);

    const std::shared_ptr<KVPPTImageSource> source_;
    const std::shared_ptr<OVQueue<std::string>> imageSignalNameQueue_ = OVQueue<std::string>::queue();

    mutable std::mutex mutex_;  // the in-flight set, the wait and the cancel flag
    std::condition_variable conditionLock_;
    std::set<std::string> downloadingThumbnailSet_;
    bool cancelled_ = false;
    bool waiting_ = false;

    std::mutex threadMutex_;  // start and stop
    std::thread downloadThumbnailThread_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> batches_{0};
};
