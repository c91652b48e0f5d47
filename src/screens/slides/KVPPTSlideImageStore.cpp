/*
 * Keeps the per-slide image lists of one presentation and drives its normal-size fetches.
 * takePresentation builds the slide names and the small-image paths. retrieveNormalImagesFrom asks
 * the source for a range and switches each row already on disk to its normal path;
 * didRetrieveNormalImage does the same for images that arrive later. During a start,
 * beginFirstLoad zeroes the counters, each request raises the wanted count and each arrival raises
 * the downloaded count, and either endFirstLoadRequests or the matching arrival flags completion,
 * once. Three mutexes split the presentation fields, the path list and the counters, and none is
 * held while the source is called.
 */
#include "screens/slides/KVPPTSlideImageStore.h"

#include <algorithm>

#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"
#include "transfer/KVPPTSlideImages.h"

namespace fs = std::filesystem;

// folder_ starts as the base folder, so downloadDirectoryPath has a value before any presentation
// is taken.
KVPPTSlideImageStore::KVPPTSlideImageStore(std::shared_ptr<KVPPTImageSource> source, fs::path baseFolder)
    : source_(std::move(source)), baseFolder_(std::move(baseFolder)), folder_(baseFolder_) {}

bool KVPPTSlideImageStore::takePresentation(const std::string& fuid, uint64_t totalPage) {
    if (!platform::foundation::isSafePathComponent(fuid)) {
        KVLog("presentation id refused as a folder name");
        return false;
    }
    // Example: a totalPage of 50000 builds 10000 names and 10000 paths.
    const uint64_t total = std::min(totalPage, kKVPPTMaxTotalPage);
    const fs::path folder = baseFolder_ / fuid;
    // The lists are built before any lock is taken; only the swap-in below is guarded.
    ImagePathArrays lists = initImagePathArray(folder, total);
    {
        // The presentation fields and the path list are replaced in two steps under two mutexes,
        // never both held at once.
        std::lock_guard lock(mutex_);
        fuid_ = fuid;
        totalPage_ = total;
        folder_ = folder;
        names_ = std::move(lists.names);
    }
    std::lock_guard lock(pathsMutex_);
    paths_ = std::move(lists.paths);
    return true;
}

KVPPTSlideImageStore::ImagePathArrays KVPPTSlideImageStore::initImagePathArray(const fs::path& folder, uint64_t total) {
    ImagePathArrays lists;
    lists.names.reserve(total);
    lists.paths.reserve(total);
    // Every row starts at its small image; normal-size paths replace rows as those images are
    // found or arrive.
    const fs::path smallFolder = folder / KVPPTResolutionFolderName(KVPPTResolutionSmall);
    // Slide numbers are 1-based, so row n-1 holds slide n.
    for (uint64_t n = 1; n <= total; ++n) {
        std::string name = KVPPTSlideFileName(static_cast<long>(n));
        lists.paths.push_back((smallFolder / name).string());
        lists.names.push_back(std::move(name));
    }
    return lists;
}

std::string KVPPTSlideImageStore::pptFuid() const {
    std::lock_guard lock(mutex_);
    return fuid_;
}

uint64_t KVPPTSlideImageStore::totalPage() const {
    std::lock_guard lock(mutex_);
    return totalPage_;
}

fs::path KVPPTSlideImageStore::downloadDirectoryPath() const {
    std::lock_guard lock(mutex_);
    return folder_;
}

// Goes through downloadDirectoryPath, so it reads folder_ under mutex_ and follows the current
// presentation.
fs::path KVPPTSlideImageStore::resolutionFolder(int32_t resolutionType) const {
    return downloadDirectoryPath() / KVPPTResolutionFolderName(resolutionType);
}

// Both hints come from the same width; a later call replaces both.
void KVPPTSlideImageStore::setSlideViewWidth(double width) {
    std::lock_guard lock(mutex_);
    smallResUserInfo_ = KVPPTSizeHint(KVPPTResolutionSmall, width, 0);
    normalResUserInfo_ = KVPPTSizeHint(KVPPTResolutionNormal, width, 0);
}

std::string KVPPTSlideImageStore::smallResUserInfo() const {
    std::lock_guard lock(mutex_);
    return smallResUserInfo_;
}

std::string KVPPTSlideImageStore::normalResUserInfo() const {
    std::lock_guard lock(mutex_);
    return normalResUserInfo_;
}

std::vector<std::string> KVPPTSlideImageStore::imageSignalNameArray() const {
    std::lock_guard lock(mutex_);
    return names_;
}

std::vector<std::string> KVPPTSlideImageStore::imagePathArray() const {
    std::lock_guard lock(pathsMutex_);
    return paths_;
}

std::string KVPPTSlideImageStore::imagePathAtIndex(int64_t index) const {
    std::lock_guard lock(pathsMutex_);
    // A negative or past-the-end index gives an empty string instead of touching the vector.
    if (index < 0 || static_cast<uint64_t>(index) >= paths_.size()) return {};
    return paths_[static_cast<size_t>(index)];
}

size_t KVPPTSlideImageStore::count() const {
    std::lock_guard lock(pathsMutex_);
    return paths_.size();
}

KVPPTSlideImageStore::NormalImagesResult KVPPTSlideImageStore::retrieveNormalImagesFrom(int64_t first,
                                                                                      int64_t last,
                                                                                      bool starting) {
    // result.all starts true and turns false only when a requested image is not already present.
    NormalImagesResult result;
    std::string fuid, hint;
    std::vector<std::string> names;
    fs::path folder;
    uint64_t total = 0;
    {
        std::lock_guard lock(mutex_);
        fuid = fuid_;
        hint = normalResUserInfo_;
        folder = folder_ / KVPPTResolutionFolderName(KVPPTResolutionNormal);
        total = totalPage_;
        names = names_;
    }
    int64_t end = last;
    // Only a positive last is clamped to the deck; a last of 0 or less leaves end there and the
    // loop does nothing. Example: first 3 and last 99 on a 10-slide deck give begin 2 and end 10,
    // so rows 2 to 9.
    if (end > 0 && static_cast<uint64_t>(end) > names.size()) end = static_cast<int64_t>(names.size());
    const int64_t begin = first >= 1 ? first - 1 : 0;
    KVLog("retrieveNormimage fromPos:%d toPos:%d", static_cast<int>(begin), static_cast<int>(end));
    // With no presentation taken nothing is requested, and all stays true.
    if (fuid.empty()) return result;
    for (int64_t i = begin; i < end; ++i) {
        // Rows at or past the stored total are skipped.
        if (static_cast<uint64_t>(i) >= total) continue;
        const std::string& name = names[static_cast<size_t>(i)];
        // Counted before it is asked for: its arrival may come before the request returns.
        if (starting) {
            std::lock_guard lock(countMutex_);
            ++firstDownloadImageCount_;
        }
        // The remote name is "/" + fuid + "/" + slide name. A true result is treated as the file
        // being in the normal folder already: the request count is undone and the row is updated
        // at once.
        const bool present = source_->retrievePPTFileWithFileName("/" + fuid + "/" + name, folder.string(), hint,
                                                                  KVPPTResolutionNormal, fuid);
        if (present) {
            if (starting) {
                std::lock_guard lock(countMutex_);
                --firstDownloadImageCount_;
            }
            const std::string path = (folder / name).string();
            std::lock_guard lock(pathsMutex_);
            // The row is rewritten only when it differs; a row past a shorter path list is left
            // alone.
            if (static_cast<size_t>(i) < paths_.size() && paths_[static_cast<size_t>(i)] != path) {
                paths_[static_cast<size_t>(i)] = path;
            }
            result.presentRows.push_back(i);
        } else {
            result.all = false;
        }
    }
    return result;
}

// Must run before the requests of a start, since it zeroes the counts they add to.
void KVPPTSlideImageStore::beginFirstLoad() {
    std::lock_guard lock(countMutex_);
    firstDownloadImageCount_ = 0;
    downloadedNormalImageCount_ = 0;
    firstLoadRequestsOut_ = false;
    firstLoadDone_ = false;
}

// Closes the request phase. If every counted request has already arrived (downloaded not below
// wanted), completion is claimed here, and firstLoadDone_ keeps a later arrival from claiming it
// again. Example: 4 requested with 1 already present gives wanted 3; if 3 arrived before this
// call, it returns true.
bool KVPPTSlideImageStore::endFirstLoadRequests() {
    std::lock_guard lock(countMutex_);
    firstLoadRequestsOut_ = true;
    if (firstLoadDone_ || static_cast<int64_t>(downloadedNormalImageCount_) < firstDownloadImageCount_) return false;
    firstLoadDone_ = true;
    return true;
}

int64_t KVPPTSlideImageStore::firstDownloadImageCount() const {
    std::lock_guard lock(countMutex_);
    return firstDownloadImageCount_;
}

uint64_t KVPPTSlideImageStore::downloadedNormalImageCount() const {
    std::lock_guard lock(countMutex_);
    return downloadedNormalImageCount_;
}

KVPPTSlideImageStore::Arrival KVPPTSlideImageStore::didRetrieveNormalImage(const KVPPTRetrieveFileInfo& info,
                                                                           bool starting) {
    Arrival arrival;
    // The slide number is parsed from the file name; its row is the number minus 1.
    const std::optional<long> slide = KVPPTSlideNumberOfFileName(info.fileName());
    // An empty id never matches, even when no presentation is held.
    const bool held = info.pptFuid() == pptFuid() && !info.pptFuid().empty();
    if (slide && *slide >= 1 && held) {
        std::lock_guard lock(pathsMutex_);
        const size_t row = static_cast<size_t>(*slide - 1);
        if (row < paths_.size()) {
            // The row takes the arrived file's own path, whatever folder it is in.
            paths_[row] = info.filePath();
            arrival.row = static_cast<int64_t>(row);
        }
    }
    // While starting, any arrival of the held presentation raises the downloaded count, even one
    // whose name gives no row.
    if (starting && held) {
        std::lock_guard lock(countMutex_);
        ++downloadedNormalImageCount_;
        // Completion needs equality and requests to be out, so an arrival before
        // endFirstLoadRequests only counts. After that call, the arrival that brings downloaded up
        // to wanted ends the start.
        if (firstLoadRequestsOut_ && !firstLoadDone_ &&
            static_cast<int64_t>(downloadedNormalImageCount_) == firstDownloadImageCount_) {
            firstLoadDone_ = true;
            arrival.firstLoadComplete = true;
        }
    }
    return arrival;
}

std::vector<std::string> KVPPTSlideImageStore::missingThumbnailPaths(int64_t currentIndex) const {
    std::vector<std::string> result;
    std::string fuid;
    std::vector<std::string> names;
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        fuid = fuid_;
        names = names_;
        folder = folder_ / KVPPTResolutionFolderName(KVPPTResolutionSmall);
    }
    // Without a presentation, or for a negative index, nothing is returned. An index past the end
    // skips the forward pass and walks back from the last slide.
    if (fuid.empty() || currentIndex < 0) return result;
    const std::string prefix = "/" + fuid;
    auto visit = [&](size_t i) {
        std::error_code ec;
        // An error from the existence check is caught in ec, and that slide counts as missing.
        if (!fs::exists(folder / names[i], ec)) result.push_back(prefix + "/" + names[i]);
    };
    for (size_t i = static_cast<size_t>(currentIndex); i < names.size(); ++i) visit(i);
    // i-- > 0 visits currentIndex-1 down to 0 without wrapping below zero.
    for (size_t i = std::min(static_cast<size_t>(currentIndex), names.size()); i-- > 0;) visit(i);
    return result;
}

KVPPTSlideImageStore::RetryOutcome KVPPTSlideImageStore::retryFailedImage(const KVPPTRetrieveFileInfoPtr& info) {
    if (!info) return RetryOutcome::Final;
    const int32_t retries = info->retryCount();
    // The count is lowered before the check, so a count of 1 allows one more fetch and leaves 0,
    // while 0 or less returns Final.
    info->setRetryCount(retries - 1);
    if (retries < 1) return RetryOutcome::Final;
    return source_->retrievePPTFileWithTransmitInfo(info) ? RetryOutcome::Arrived : RetryOutcome::Retried;
}

bool KVPPTSlideImageStore::isImageOfSlide(const KVPPTRetrieveFileInfo& info, int64_t currentPage) const {
    const std::optional<long> slide = KVPPTSlideNumberOfFileName(info.fileName());
    // currentPage is compared directly with the 1-based number parsed from the file name.
    return slide && *slide == currentPage && !info.pptFuid().empty() && info.pptFuid() == pptFuid();
}
