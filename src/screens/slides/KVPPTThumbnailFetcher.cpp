/*
 * Runs thumbnail downloads on one worker thread that is fed from a queue of remote paths. start
 * joins any earlier worker, refills the queue and launches doRetrieveThumbnails. The worker takes
 * up to kBatchSize paths, records each expected local path in the in-flight set, asks the source,
 * then sleeps on the condition until the set is empty or a cancel is set. didRetrieveSamllImage
 * and didFailSmallImage remove paths and wake the worker when the last one goes, and stop and the
 * destructor cancel and join.
 */
#include "screens/slides/KVPPTThumbnailFetcher.h"

#include "platform/foundation/KVLog.h"
#include "transfer/KVPPTRetrieveFileInfo.h"

namespace fs = std::filesystem;

KVPPTThumbnailFetcher::KVPPTThumbnailFetcher(std::shared_ptr<KVPPTImageSource> source) : source_(std::move(source)) {}

KVPPTThumbnailFetcher::~KVPPTThumbnailFetcher() { stop(); }

void KVPPTThumbnailFetcher::start(std::vector<std::string> remotePaths, fs::path folder, std::string userInfo,
                                  std::string fuid) {
    std::lock_guard threadLock(threadMutex_);
    // The old thread ends before the queue is refilled, so it never takes the new presentation's paths.
    if (downloadThumbnailThread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        conditionLock_.notify_all();
        downloadThumbnailThread_.join();
    }
    // Runs after the join, so no worker reads the queue while it is cleared and refilled; paths
    // left from the earlier run are dropped.
    imageSignalNameQueue_->clear();
    for (auto& path : remotePaths) imageSignalNameQueue_->enqueue(std::move(path));
    {
        std::lock_guard lock(mutex_);
        // Reset under mutex_ before the new thread exists, so the new worker never sees the old
        // cancel.
        cancelled_ = false;
        downloadingThumbnailSet_.clear();
    }
    // Set before the thread starts, so isRunning is true at once; the worker clears it when it
    // exits.
    running_ = true;
    // The worker captures this, and the destructor's stop joins it before the members are
    // destroyed.
    downloadThumbnailThread_ = std::thread([this, folder = std::move(folder), userInfo = std::move(userInfo),
                                            fuid = std::move(fuid)]() mutable {
        doRetrieveThumbnails(std::move(folder), std::move(userInfo), std::move(fuid));
    });
}

void KVPPTThumbnailFetcher::stop() {
    std::lock_guard threadLock(threadMutex_);
    // threadMutex_ serialises stop with start, so two callers never join the one thread object at
    // once.
    if (!downloadThumbnailThread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    conditionLock_.notify_all();
    downloadThumbnailThread_.join();
}

bool KVPPTThumbnailFetcher::isRunning() const { return running_.load(); }

size_t KVPPTThumbnailFetcher::inFlightCount() const {
    std::lock_guard lock(mutex_);
    return downloadingThumbnailSet_.size();
}

bool KVPPTThumbnailFetcher::isWaiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void KVPPTThumbnailFetcher::didRetrieveSamllImage(const std::string& localPath) { finish(localPath); }

void KVPPTThumbnailFetcher::didFailSmallImage(const std::string& localPath) { finish(localPath); }

void KVPPTThumbnailFetcher::finish(const std::string& localPath) {
    bool empty = false;
    {
        std::lock_guard lock(mutex_);
        // A path not in the set (already finished, or from a cleared run) is ignored and wakes no
        // one.
        if (downloadingThumbnailSet_.erase(localPath) == 0) return;
        empty = downloadingThumbnailSet_.empty();
    }
    // Notified after the lock is released, and only by the finish that empties the set.
    if (empty) conditionLock_.notify_all();
}

void KVPPTThumbnailFetcher::doRetrieveThumbnails(fs::path folder, std::string userInfo, std::string fuid) {
    bool endedNormally = true;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) break;
        }
        if (imageSignalNameQueue_->count() == 0) break;

        // One batch: each path enters the in-flight set before it is asked for, so an answer that comes
        // back before the request returns still finds it there.
        bool drained = false;
        for (size_t i = 0; i < kBatchSize; ++i) {
            std::optional<std::string> remotePath = imageSignalNameQueue_->dequeue();
            if (!remotePath) {
                drained = true;
                break;
            }
            // The set key is the folder plus the remote file name; an arrival is matched only if
            // it reports this same local path.
            const std::string localPath = (folder / fs::path(*remotePath).filename()).string();
            {
                std::lock_guard lock(mutex_);
                // A cancel in mid-batch stops before the next request. The wait below then passes
                // at once, and the loop leaves at the top check.
                if (cancelled_) break;
                downloadingThumbnailSet_.insert(localPath);
            }
            const bool present = source_->retrievePPTFileWithFileName(*remotePath, folder.string(), userInfo,
                                                                      KVPPTResolutionSmall, fuid);
            // A file already on disk is removed at once, so a batch where every file is present
            // leaves the set empty and skips the wait.
            if (present) finish(localPath);
        }
        ++batches_;
        // A batch that empties the queue ends the worker without waiting for its in-flight
        // arrivals and without the normal-end log line.
        if (drained) {
            endedNormally = false;
            break;
        }

        // Wait for the batch; a batch that requested nothing (every file present) goes straight on.
        std::unique_lock lock(mutex_);
        waiting_ = true;
        conditionLock_.wait(lock, [this] { return cancelled_ || downloadingThumbnailSet_.empty(); });
        waiting_ = false;
    }
    // The log line appears only when the loop ends at the top checks: a cancel or an empty queue.
    if (endedNormally) KVLog("Dowoload Thumbnail thread ends normally");
    running_ = false;
}
