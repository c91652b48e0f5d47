/*
 * Ties the held presentation's image store, the thumbnail fetcher, the slide view and the
 * thumbnail strip to the show state the controller supplies. beginFirstLoad runs on the receive
 * queue: it computes the fits under mutex_, asks the store for the normal images around the
 * current page, and puts rows already present into the strip. Transfer results arrive on the
 * engine's threads and are routed by resolution to the store, the fetcher or the controller. View
 * work is posted to the main queue through onMain, which holds only a weak reference.
 * prepareAtFirstAppearance should run before the first load, since it gives the store the slide
 * view width its size hints use. The delegate slot is claimed again before each request.
 */
#include "screens/slides/KVPPTSlideImageSide.h"

#include <cmath>

#include "platform/foundation/KVLog.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/ImageResize.h"
#include "screens/slides/KVPPTSlideImageLoader.h"
#include "transfer/KVFileTransmitManager.h"
#include "transfer/KVPPTSlideImages.h"

using namespace platform::ui;
using platform::foundation::RunLoop;

// The strip's callbacks hold weak references, so the strip does not keep the side alive. A tap is
// ignored unless the show is playing and the row is not the current one. Row 2 selects page 3.
std::shared_ptr<KVPPTSlideImageSide> KVPPTSlideImageSide::create(Parts parts) {
    auto side = platform::foundation::makeReleasedOnMain<KVPPTSlideImageSide>(std::move(parts));
    std::weak_ptr<KVPPTSlideImageSide> weak = side;
    side->strip_->onRowTapped = [weak](long row) {
        auto self = weak.lock();
        if (!self) return;
        auto state = self->state();
        if (!state || !state->isPPTPlaying() || row == self->currentIndex()) return;
        state->thumbnailDidSelectPage(static_cast<uint64_t>(row) + 1);
    };
    // Rows that settle after a scroll have their normal images fetched, outside a start.
    side->strip_->onRowsSettled = [weak](long first, long last) {
        if (auto self = weak.lock()) self->retrieveNormalImagesFrom(first, last, false);
    };
    return side;
}

namespace {
// An injected source takes the place of the transfer engine.
std::shared_ptr<KVPPTImageSource> sourceOf(const KVPPTSlideImageSide::Parts& parts) {
    return parts.source ? parts.source : KVPPTTransferImageSource(parts.transferManager);
}
}  // namespace

// store_ is declared before fetcher_, so it is built first; fetcher_ takes the source from store_.
KVPPTSlideImageSide::KVPPTSlideImageSide(Parts parts)
    : slideView_(std::move(parts.slideView)),
      strip_(std::move(parts.strip)),
      transferManager_(parts.transferManager),
      store_(sourceOf(parts), parts.slideCache),
      fetcher_(store_.source()) {}

// The thumbnail fetcher is stopped before the members it uses are destroyed.
KVPPTSlideImageSide::~KVPPTSlideImageSide() { fetcher_.stop(); }

// The delegate is reset only when another object holds the slot. Nothing happens once the engine
// is gone. shared_from_this needs the side to be owned by a shared_ptr, as create makes it.
void KVPPTSlideImageSide::claimDelegateSlot() {
    auto manager = transferManager_.lock();
    if (!manager) return;
    auto self = shared_from_this();
    if (manager->delegate() != self) manager->setDelegate(weak_from_this());
}

std::shared_ptr<KVPPTSlideShowState> KVPPTSlideImageSide::state() const {
    std::lock_guard lock(mutex_);
    return state_.lock();
}

// Returns a 0-based index: page 3 gives 2. No state, or page 0, gives -1.
int64_t KVPPTSlideImageSide::currentIndex() const {
    auto state = this->state();
    return state ? static_cast<int64_t>(state->currentPage()) - 1 : -1;
}

// Work posted after the side is destroyed is dropped.
void KVPPTSlideImageSide::onMain(std::function<void(KVPPTSlideImageSide&)> work) {
    std::weak_ptr<KVPPTSlideImageSide> weak = weak_from_this();
    RunLoop::main().async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// The frame is kept under the mutex for resetViews. The store takes the view's width for its size
// hints.
void KVPPTSlideImageSide::prepareAtFirstAppearance(const Rect& slideViewFrame, const View* thumbnailContainer) {
    if (thumbnailContainer) strip_->layInContainer(*thumbnailContainer);
    {
        std::lock_guard lock(mutex_);
        detailImageViewInitFrame_ = slideViewFrame;
    }
    store_.setSlideViewWidth(slideViewFrame.size.width);
    slideView_->initialize();
}

void KVPPTSlideImageSide::setShowState(std::weak_ptr<KVPPTSlideShowState> state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

bool KVPPTSlideImageSide::takePresentation(const std::string& fuid, uint64_t totalPage) {
    return store_.takePresentation(fuid, totalPage);
}

void KVPPTSlideImageSide::dropPresentation(const std::string& fuid) {
    if (const auto& source = store_.source()) source->dropPresentation(fuid);
}

void KVPPTSlideImageSide::setDisplayScreenSize(int64_t width, int64_t height) {
    std::lock_guard lock(mutex_);
    fullScreenPPTWidth_ = width;
    fullScreenPPTHeight_ = height;
}

bool KVPPTSlideImageSide::beginFirstLoad(uint64_t reportedTotal, double slideWidth, double slideHeight,
                                         const KVPPTSlideLayout& layout) {
    // An invalid slide size returns false before anything changes.
    if (!KVPPTSlideSizeIsValid(slideWidth, slideHeight)) return false;
    claimDelegateSlot();
    // The strip switches to the held list first. showingHeld_ then lets present rows and arrivals
    // write into it.
    strip_->setImageDataSource(store_.imagePathArray());
    showingHeld_ = true;
    KVPPTThumbnailFit thumbnails;
    {
        std::lock_guard lock(mutex_);
        pptWidth_ = slideWidth;
        pptHeight_ = slideHeight;
        fullScreen_ = KVPPTFitFullScreenImage(layout.viewSize.width, layout.viewSize.height, slideWidth, slideHeight,
                                              fullScreenPPTWidth_, fullScreenPPTHeight_);
        thumbnails_ = KVPPTFitThumbnails(layout.thumbnailList.width, layout.thumbnailList.height, slideWidth,
                                         slideHeight, layout.tablet);
        thumbnails = thumbnails_;
    }
    // The strip is the main thread's; this runs on the receive queue.
    onMain([cellHeight = thumbnails.cellHeight](KVPPTSlideImageSide& self) { self.strip_->setCellHeight(cellHeight); });
    // The first load is opened before the requests and closed after them, so images that arrive in
    // between still count. The start succeeds at once when every image was present or all had
    // arrived by the close. With no state, current is 0, which counts as near an end and gives the
    // window {-rows, rows}.
    store_.beginFirstLoad();
    auto state = this->state();
    const int64_t current = state ? static_cast<int64_t>(state->currentPage()) : 0;
    const auto window = KVPPTPrefetchWindow(current, thumbnails, reportedTotal);
    const auto result = store_.retrieveNormalImagesFrom(window.first, window.second, true);
    applyPresentRows(result, true);
    const bool allArrived = store_.endFirstLoadRequests();
    adjustDetailImageView(slideWidth, slideHeight);
    return result.all || allArrived;
}

void KVPPTSlideImageSide::adjustDetailImageView(double slideWidth, double slideHeight) {
    // The slide view takes the slide's proportions.
    onMain([slideWidth, slideHeight](KVPPTSlideImageSide& self) {
        const Rect f = self.slideView_->frame();
        // The height follows the slide's proportions: 1024 wide with a 16:9 slide gives 576.
        self.slideView_->setFrameSize({f.origin, {f.size.width, f.size.width * (slideHeight / slideWidth)}});
    });
}

platform::graphics::Size KVPPTSlideImageSide::annotationImageSize() const {
    std::lock_guard lock(mutex_);
    return {fullScreen_.annotationImageWidth, fullScreen_.annotationImageHeight};
}

double KVPPTSlideImageSide::scaleFactor() const {
    std::lock_guard lock(mutex_);
    return fullScreen_.scaleFactor;
}

KVPPTThumbnailFit KVPPTSlideImageSide::thumbnailFit() const {
    std::lock_guard lock(mutex_);
    return thumbnails_;
}

void KVPPTSlideImageSide::initPPTThumbnailTableView() {
    strip_->reloadData();
    const int64_t index = currentIndex();
    // No row is selected while there is no current page.
    if (index >= 0) strip_->selectRow(static_cast<long>(index), false);
    refreshDetailImageView();
}

void KVPPTSlideImageSide::retrieveAllThumbnails() {
    const int64_t index = currentIndex();
    // Every thumbnail not yet on the phone, from the current slide on, then back to the first.
    claimDelegateSlot();
    // Starts from the current index, with the small-resolution folder, user info and presentation
    // id that the fetcher's requests need.
    fetcher_.start(store_.missingThumbnailPaths(index), store_.resolutionFolder(KVPPTResolutionSmall),
                   store_.smallResUserInfo(), store_.pptFuid());
}

void KVPPTSlideImageSide::turnPPTPageWithOption(int option) {
    const int64_t index = currentIndex();
    // Nothing turns while there is no current page or the list is shorter than the index.
    if (index < 0 || index >= strip_->imageCount()) return;
    slideView_->setImage(loadSlideImage(strip_->imagePathAt(static_cast<long>(index))), option);
    strip_->selectRow(static_cast<long>(index), true);
    // The window function takes the 1-based page, hence index + 1.
    const auto window = KVPPTPageTurnWindow(index + 1, strip_->visibleRowCount());
    retrieveNormalImagesFrom(window.first, window.second, false);
}

void KVPPTSlideImageSide::showNoImages() {
    // Cleared before the swap, so late arrivals do not write rows into the empty list.
    showingHeld_ = false;
    strip_->setImageDataSource(KVPPTThumbnailStrip::emptyImageArray());
}

void KVPPTSlideImageSide::stopDownloadThumbnailThread() { fetcher_.stop(); }

std::optional<std::string> KVPPTSlideImageSide::requestLargeImage(double fullScreenHeight) {
    const int64_t index = currentIndex();
    const std::string fuid = store_.pptFuid();
    // Returns nothing with no current page, a page past the total, or no held presentation.
    if (index < 0 || static_cast<uint64_t>(index) >= store_.totalPage() || fuid.empty()) return std::nullopt;
    claimDelegateSlot();
    const std::string name = KVPPTSlideFileName(static_cast<long>(index + 1));
    const auto folder = store_.resolutionFolder(KVPPTResolutionLarge);
    // Asks for "/fuid/name" at large resolution, sized for the full-screen height. When it is
    // present, the local path is its folder plus the name.
    const bool present = store_.source()->retrievePPTFileWithFileName(
        "/" + fuid + "/" + name, folder.string(), KVPPTSizeHint(KVPPTResolutionLarge, 0, fullScreenHeight),
        KVPPTResolutionLarge, fuid);
    if (!present) return std::nullopt;
    return (folder / name).string();
}

std::optional<std::string> KVPPTSlideImageSide::currentImagePath() const {
    // An empty path from the strip means there is nothing to show.
    const std::string path = strip_->imagePathAt(static_cast<long>(currentIndex()));
    if (path.empty()) return std::nullopt;
    return path;
}

platform::graphics::ImagePtr KVPPTSlideImageSide::loadSlideImage(const std::string& path) {
    // At the slide view's size in pixels: the decoder picks the smallest scale that covers it, and the
    // picture is then fitted to the view once, so that every frame of a switch draws it without scaling.
    const Size size = slideView_->bounds().size;
    // The scale is at least 1. Example: a 320×240 view at scale 2 needs 640×480 pixels.
    const double scale = std::max(1.0, Image::preferredScale());
    const Size pixels{std::ceil(size.width * scale), std::ceil(size.height * scale)};
    ImagePtr image = KVPPTSlideImageLoader::load(path, static_cast<int>(pixels.width), static_cast<int>(pixels.height));
    // The image is only scaled down, and only when the decoded picture exceeds the pixel target. A
    // zero-size view skips the fitting.
    if (image && pixels.width >= 1 && pixels.height >= 1 &&
        (image->width() > pixels.width || image->height() > pixels.height)) {
        Image fitted = platform::graphics::resizedImageWithContentMode(*image, platform::graphics::kResizeAspectFit,
                                                                       pixels, platform::graphics::InterpolationQuality::Default);
        // When the fitted image is empty, the decoded one is kept.
        if (fitted.width() > 0 && fitted.height() > 0) {
            fitted.setScale(scale);
            image = platform::graphics::makeImage(std::move(fitted));
        }
    }
    // Empty when the fallback page is shown, which shownImagePath documents.
    shownImagePath_ = image ? path : std::string();
    if (!image) image = Image::named("emptyDetailPage.png");
    return image;
}

void KVPPTSlideImageSide::refreshDetailImageView() {
    const int64_t index = currentIndex();
    if (index < 0 || index >= strip_->imageCount()) return;
    slideView_->setImage(loadSlideImage(strip_->imagePathAt(static_cast<long>(index))));
}

void KVPPTSlideImageSide::resetViews() {
    Rect initial;
    {
        std::lock_guard lock(mutex_);
        initial = detailImageViewInitFrame_;
    }
    // An empty frame, from before prepareAtFirstAppearance, leaves the view's frame as it is.
    if (!initial.isEmpty()) slideView_->setFrameSize(initial);
    slideView_->setImage(Image::named("emptyDetailPage.png"));
    shownImagePath_.clear();
    strip_->initCellHeight();
    // The list is emptied before reloadData, so the reload draws no rows.
    showNoImages();
    strip_->reloadData();
    strip_->tableView()->selectRow({0, 0}, true, TableScrollPosition::Top);
    setThumbnailsEnabled(false);
}

void KVPPTSlideImageSide::setThumbnailsEnabled(bool enabled) { strip_->tableView()->setUserInteractionEnabled(enabled); }

void KVPPTSlideImageSide::retrieveNormalImagesFrom(int64_t first, int64_t last, bool starting) {
    claimDelegateSlot();
    applyPresentRows(store_.retrieveNormalImagesFrom(first, last, starting), starting);
}

void KVPPTSlideImageSide::applyPresentRows(const KVPPTSlideImageStore::NormalImagesResult& result, bool starting) {
    // Nothing is applied while the strip shows a list other than the held one.
    if (result.presentRows.empty() || !showingHeld_) return;
    for (int64_t row : result.presentRows) strip_->updateImagePath(static_cast<long>(row), store_.imagePathAtIndex(row));
    // Path updates happen here; reloads and refreshes wait for the main queue.
    onMain([rows = result.presentRows, starting](KVPPTSlideImageSide& self) {
        auto state = self.state();
        const bool playing = state && state->isPPTPlaying();
        const int64_t current = self.currentIndex();
        for (int64_t row : rows) {
            if (playing) self.strip_->reloadRowIfVisible(static_cast<long>(row));
            // During a start the slide view is left alone; initPPTThumbnailTableView shows the
            // slide once the start succeeds.
            if (!starting && row == current) self.refreshDetailImageView();
        }
    });
}

// --- Transfer results

void KVPPTSlideImageSide::onRequestTimeout(const KVTransmitFileInfoPtr& info) { handleFailure(info); }

void KVPPTSlideImageSide::onRequestFail(const KVTransmitFileInfoPtr& info, const std::optional<std::string>&) {
    handleFailure(info);
}

void KVPPTSlideImageSide::onTransmitFail(const KVTransmitFileInfoPtr& info, const std::string&) { handleFailure(info); }

void KVPPTSlideImageSide::handleFailure(const KVTransmitFileInfoPtr& info) {
    auto record = std::dynamic_pointer_cast<KVPPTRetrieveFileInfo>(info);
    if (!record) return;
    // Retried means a new request is under way. Arrived means the file turned out to be on the
    // phone and is handled as a success. Final means the store has given up.
    switch (store_.retryFailedImage(record)) {
        case KVPPTSlideImageStore::RetryOutcome::Retried:
            break;
        case KVPPTSlideImageStore::RetryOutcome::Arrived:
            onTransmitSuccess(record);
            break;
        case KVPPTSlideImageStore::RetryOutcome::Final:
            KVLog("slide image %s failed for good", record->fileName().c_str());
            // The thumbnail thread no longer waits for it; the slide keeps the image it has.
            if (record->resolutionType() == KVPPTResolutionSmall) fetcher_.didFailSmallImage(record->filePath());
            break;
    }
}

void KVPPTSlideImageSide::onTransmitSuccess(const KVTransmitFileInfoPtr& info) {
    auto record = std::dynamic_pointer_cast<KVPPTRetrieveFileInfo>(info);
    if (!record) return;
    switch (record->resolutionType()) {
        case KVPPTResolutionSmall: didRetrieveSamllImage(*record); break;
        case KVPPTResolutionNormal: didRetrieveNormalImage(*record); break;
        case KVPPTResolutionLarge: didRetrieveLargeImage(*record); break;
        default: break;
    }
}

void KVPPTSlideImageSide::didRetrieveSamllImage(const KVPPTRetrieveFileInfo& info) {
    // The fetcher hears of the arrival first, whatever the strip shows.
    fetcher_.didRetrieveSamllImage(info.filePath());
    // A row in view that still shows this small image draws it now rather than at its next scroll.
    const std::optional<long> slide = KVPPTSlideNumberOfFileName(info.fileName());
    // Slide numbers in file names are 1-based. Only the held presentation's images, while its list
    // is shown, reach the strip.
    if (!slide || *slide < 1 || !showingHeld_ || info.pptFuid() != store_.pptFuid()) return;
    onMain([row = *slide - 1, path = info.filePath()](KVPPTSlideImageSide& self) {
        // A row whose path has changed since the arrival is not reloaded.
        if (self.strip_->imagePathAt(row) == path) self.strip_->reloadRowIfVisible(row);
    });
}

void KVPPTSlideImageSide::didRetrieveNormalImage(const KVPPTRetrieveFileInfo& info) {
    auto state = this->state();
    // Whether a start is under way is read once and used for both the store's counting and the
    // branch below.
    const bool starting = state && state->isStartToPlay();
    const KVPPTSlideImageStore::Arrival arrival = store_.didRetrieveNormalImage(info, starting);
    if (arrival.row && showingHeld_) strip_->updateImagePath(static_cast<long>(*arrival.row), info.filePath());
    if (starting) {
        // During a start, only the completion of the first load is reported, and the views are
        // left alone.
        if (arrival.firstLoadComplete && state) state->slideImagesDidFinishFirstLoad();
        return;
    }
    if (!arrival.row) return;
    onMain([row = *arrival.row](KVPPTSlideImageSide& self) {
        auto state = self.state();
        // Rows reload with a fade only while the show plays; the slide view refreshes when the row
        // is the current one.
        if (!state || !state->isPPTPlaying()) return;
        self.strip_->reloadRowIfVisible(static_cast<long>(row), RowAnimation::Fade);
        if (row == self.currentIndex()) self.refreshDetailImageView();
    });
}

void KVPPTSlideImageSide::didRetrieveLargeImage(const KVPPTRetrieveFileInfo& info) {
    auto state = this->state();
    if (!state) return;
    // A late image of another slide (the show moved on) or presentation is not shown.
    const uint64_t page = state->currentPage();
    // The image has to match the current page of the held presentation.
    if (!store_.isImageOfSlide(info, static_cast<int64_t>(page))) return;
    state->largeImageDidArrive(info.pptFuid(), page, info.filePath());
}
