#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "screens/slides/KVPPTImageSource.h"
#include "transfer/KVPPTRetrieveFileInfo.h"

// The most slides a presentation may have here: a larger "totalPage" is taken as this many, so a
// hostile count cannot make the lists grow without bound.
inline constexpr uint64_t kKVPPTMaxTotalPage = 10000;

// The slide images of the presentation the slide-show screen holds: their names, the best local image
// known per slide (the small one at first, the normal one once it is on the phone), the folders, the size
// hints, the normal-size fetches around a page and the count that tells when a start has what it waits
// for. Safe from any thread: the path list has its own mutex, the first-load counters another.
class KVPPTSlideImageStore {
public:
    // `baseFolder`: the slide cache (<tmp>/Kavelin/PPT).
    KVPPTSlideImageStore(std::shared_ptr<KVPPTImageSource> source, std::filesystem::path baseFolder);

    // --- The presentation
    // Takes a presentation: folder = base folder / id, the names and the paths of the small images of
    // slides 1 … total (total capped at kKVPPTMaxTotalPage). An id that is not one safe path component is
    // refused: false, and nothing changes.
    bool takePresentation(const std::string& fuid, uint64_t totalPage);
    std::string pptFuid() const;
    uint64_t totalPage() const;
    // The base folder until a presentation is taken, then its folder.
    std::filesystem::path downloadDirectoryPath() const;
    std::filesystem::path resolutionFolder(int32_t resolutionType) const;

    // --- Size hints, from the slide view's width at the first appearance
    void setSlideViewWidth(double width);
    std::string smallResUserInfo() const;
    std::string normalResUserInfo() const;

    // --- The lists
    std::vector<std::string> imageSignalNameArray() const;
    // A copy of the best local path per slide.
    std::vector<std::string> imagePathArray() const;
    // The path of one slide (0-based); empty when out of range.
    std::string imagePathAtIndex(int64_t index) const;
    size_t count() const;

    // --- Normal images
    struct NormalImagesResult {
        bool all = true;                  // every slide of the range is on the phone
        std::vector<int64_t> presentRows; // rows whose path now names the normal image already on disk
    };
    // Asks for the normal images of slides first … last (1-based, inclusive; clamped to the deck). While
    // `starting`, each request counts towards the start.
    NormalImagesResult retrieveNormalImagesFrom(int64_t first, int64_t last, bool starting);

    // A start begins waiting: both counters 0. Arrivals complete the first load only once its requests
    // are all out (endFirstLoadRequests), so one that comes back while later ones are still being asked
    // for cannot end the start early.
    void beginFirstLoad();
    // Every request of the start is out: true when each has arrived already (the start may end now).
    bool endFirstLoadRequests();
    int64_t firstDownloadImageCount() const;
    uint64_t downloadedNormalImageCount() const;

    struct Arrival {
        std::optional<int64_t> row;     // the slide's row, when the image is one of the held presentation
        bool firstLoadComplete = false; // the last image a start waited for
    };
    // A normal image is in place: its row takes its path (only for the held presentation).
    Arrival didRetrieveNormalImage(const KVPPTRetrieveFileInfo& info, bool starting);

    // --- Thumbnails
    // Display-side paths of the slides whose small image is not on the phone: from the current slide
    // (0-based index) to the last, then back from the one before it to the first.
    std::vector<std::string> missingThumbnailPaths(int64_t currentIndex) const;

    // A large image is for the slide shown now only when it is of the held presentation and its number is
    // `currentPage` (1-based); a late one for another slide is not to be shown.
    bool isImageOfSlide(const KVPPTRetrieveFileInfo& info, int64_t currentPage) const;

    // --- Failures
    enum class RetryOutcome { Retried, Arrived, Final };
    // A slide image failed: fetched once more while its retry count allows (Retried, or Arrived when the
    // file turned out to be there), otherwise Final.
    RetryOutcome retryFailedImage(const KVPPTRetrieveFileInfoPtr& info);

    const std::shared_ptr<KVPPTImageSource>& source() const { return source_; }

private:
    struct ImagePathArrays {
        std::vector<std::string> names;
        std::vector<std::string> paths;
    };
    // The names of slides 1 … total and the paths of their small images in `folder`.
    static ImagePathArrays initImagePathArray(const std::filesystem::path& folder, uint64_t total);

    const std::shared_ptr<KVPPTImageSource> source_;
    const std::filesystem::path baseFolder_;

    mutable std::mutex mutex_;  // presentation, folder, hints, names
    std::string fuid_;
    uint64_t totalPage_ = 0;
    std::filesystem::path folder_;
    std::string smallResUserInfo_;
    std::string normalResUserInfo_;
    std::vector<std::string> names_;

    mutable std::mutex pathsMutex_;
    std::vector<std::string> paths_;

    mutable std::mutex countMutex_;
    int64_t firstDownloadImageCount_ = 0;
    uint64_t downloadedNormalImageCount_ = 0;
    bool firstLoadRequestsOut_ = false;
    bool firstLoadDone_ = false;
};
