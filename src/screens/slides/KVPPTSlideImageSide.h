#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "screens/slides/KVPPTImageSwitcher.h"
#include "screens/slides/KVPPTSlideGeometry.h"
#include "screens/slides/KVPPTSlideImageProvider.h"
#include "screens/slides/KVPPTSlideImageStore.h"
#include "screens/slides/KVPPTThumbnailFetcher.h"
#include "screens/slides/KVPPTThumbnailStrip.h"
#include "transfer/KVFileTransmitDelegate.h"

class KVFileTransmitManager;

// The slide images of the slide-show screen: the store of the held presentation's images, the thumbnail
// fetcher, the slide view (KVPPTImageSwitcher) and the thumbnail strip, tied to the transfer engine whose
// delegate slot it takes back whenever it asks for images (another screen may have taken it since).
// Transfer results arrive on the engine's threads; view work goes to the main queue.
class KVPPTSlideImageSide final : public KVPPTSlideImageProvider,
                                  public KVFileTransmitDelegate,
                                  public std::enable_shared_from_this<KVPPTSlideImageSide> {
public:
    struct Parts {
        std::shared_ptr<KVPPTImageSwitcher> slideView;
        std::shared_ptr<KVPPTThumbnailStrip> strip;
        // The engine whose delegate slot is taken; may be empty when `source` is a stand-in.
        std::weak_ptr<KVFileTransmitManager> transferManager;
        // Where images come from: the engine when empty.
        std::shared_ptr<KVPPTImageSource> source;
        std::filesystem::path slideCache;  // <tmp>/Kavelin/PPT
    };
    static std::shared_ptr<KVPPTSlideImageSide> create(Parts parts);
    explicit KVPPTSlideImageSide(Parts parts);
    ~KVPPTSlideImageSide() override;

    // --- The screen's first appearance (main thread): the slide view's frame sets the size hints and is
    // the frame a reset returns to; the tablet's strip is turned inside `thumbnailContainer`.
    void prepareAtFirstAppearance(const platform::ui::Rect& slideViewFrame, const platform::ui::View* thumbnailContainer);

    // --- KVPPTSlideImageProvider
    void setShowState(std::weak_ptr<KVPPTSlideShowState> state) override;
    bool takePresentation(const std::string& fuid, uint64_t totalPage) override;
    void dropPresentation(const std::string& fuid) override;
    void setDisplayScreenSize(int64_t width, int64_t height) override;
    bool beginFirstLoad(uint64_t reportedTotal, double slideWidth, double slideHeight,
                        const KVPPTSlideLayout& layout) override;
    platform::graphics::Size annotationImageSize() const override;
    double scaleFactor() const override;
    void initPPTThumbnailTableView() override;
    void retrieveAllThumbnails() override;
    void turnPPTPageWithOption(int option) override;
    void showNoImages() override;
    void stopDownloadThumbnailThread() override;
    std::optional<std::string> requestLargeImage(double fullScreenHeight) override;
    std::optional<std::string> currentImagePath() const override;

    // --- More for the screen (main thread)
    // The slide view shows the current slide's image without animation ("emptyDetailPage.png" when there
    // is none or it does not load).
    void refreshDetailImageView();
    // Reset: the slide view back to its first frame with the empty page, the default thumbnail height,
    // the empty list reloaded with row 0 selected, and the strip no longer taking touches.
    void resetViews();
    // The strip takes touches (from a start until the next reset).
    void setThumbnailsEnabled(bool enabled);

    // --- KVFileTransmitDelegate (the engine's threads)
    void onRequestTimeout(const KVTransmitFileInfoPtr& info) override;
    void onRequestFail(const KVTransmitFileInfoPtr& info, const std::optional<std::string>& reason) override;
    void onTransmitFail(const KVTransmitFileInfoPtr& info, const std::string& reason) override;
    void onTransmitSuccess(const KVTransmitFileInfoPtr& info) override;

    // For tests and diagnostics.
    KVPPTSlideImageStore& store() { return store_; }
    KVPPTThumbnailFetcher& thumbnailFetcher() { return fetcher_; }
    const std::shared_ptr<KVPPTImageSwitcher>& slideView() const { return slideView_; }
    const std::shared_ptr<KVPPTThumbnailStrip>& strip() const { return strip_; }
    KVPPTThumbnailFit thumbnailFit() const;
    // The file the slide view shows now (empty: the empty page); main thread.
    const std::string& shownImagePath() const { return shownImagePath_; }

private:
    void claimDelegateSlot();
    std::shared_ptr<KVPPTSlideShowState> state() const;
    int64_t currentIndex() const;
    // Rows whose normal image turned out to be on the phone already: shown in the strip and, outside a
    // start, in the slide view.
    void applyPresentRows(const KVPPTSlideImageStore::NormalImagesResult& result, bool starting);
    void retrieveNormalImagesFrom(int64_t first, int64_t last, bool starting);
    // On the main queue: the slide view keeps its origin and width, its height follows the slide's.
    void adjustDetailImageView(double slideWidth, double slideHeight);
    void handleFailure(const KVTransmitFileInfoPtr& info);
    void didRetrieveSamllImage(const KVPPTRetrieveFileInfo& info);
    void didRetrieveNormalImage(const KVPPTRetrieveFileInfo& info);
    void didRetrieveLargeImage(const KVPPTRetrieveFileInfo& info);
    // The slide view's picture of `path` ("emptyDetailPage.png" when it does not load); remembers what
    // is shown.
    platform::graphics::ImagePtr loadSlideImage(const std::string& path);
    void onMain(std::function<void(KVPPTSlideImageSide&)> work);

    const std::shared_ptr<KVPPTImageSwitcher> slideView_;
    const std::shared_ptr<KVPPTThumbnailStrip> strip_;
    const std::weak_ptr<KVFileTransmitManager> transferManager_;
    KVPPTSlideImageStore store_;
    KVPPTThumbnailFetcher fetcher_;

    mutable std::mutex mutex_;  // the fields below
    std::weak_ptr<KVPPTSlideShowState> state_;
    int64_t fullScreenPPTWidth_ = 0;
    int64_t fullScreenPPTHeight_ = 0;
    double pptWidth_ = 0;
    double pptHeight_ = 0;
    KVPPTFullScreenFit fullScreen_;
    KVPPTThumbnailFit thumbnails_;
    std::atomic<bool> showingHeld_{false};  // the strip shows the held presentation's list
    platform::ui::Rect detailImageViewInitFrame_;
    std::string shownImagePath_;  // main thread
};
