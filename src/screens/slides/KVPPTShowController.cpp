/*
 * Runs the slide show's state machine between the engine's feedback, the user's commands and the
 * screen's delegate. A start bumps a start number, sends the start command and arms a time-out. It
 * then waits for a play report that names the presentation, asks for its images (command 8), and
 * waits for the images-ready answer or the first load to finish before it counts as playing.
 * Fields shared with the receive queue sit under `mutex_`, and the flags are atomics. Screen work
 * is routed through `onMain`, and queued tasks hold only weak references, so they do nothing once
 * the controller is gone.
 */
#include "screens/slides/KVPPTShowController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "link/KVNode.h"
#include "link/KVNodeManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIClock.h"
#include "util/KVTextFormat.h"

using platform::foundation::RunLoop;
using platform::ui::UIClock;

namespace {

// The presentation a display's saved information names, if any.
std::optional<std::string> storedFuid(const nlohmann::json& info) {
    // For anything but an object this yields `end()`, so a record that is null or an array names
    // no presentation.
    const auto fuid = info.is_object() ? info.find(KVPPTStoreInfoFuidKey) : info.end();
    if (fuid == info.end() || !fuid->is_string()) return std::nullopt;
    return fuid->get<std::string>();
}

}  // namespace

KVPPTShowController::KVPPTShowController(std::shared_ptr<KVPPTManager> engine,
                                         std::shared_ptr<KVNodeManager> nodeManager,
                                         std::shared_ptr<KVPPTSlideImageProvider> images, KVPPTShowTimings timings)
    : engine_(std::move(engine)),
      nodeManager_(std::move(nodeManager)),
      images_(std::move(images)),
      timings_(timings) {}

KVPPTShowController::~KVPPTShowController() {
    // The time-out and error tasks already hold weak references; cancelling them here also stops
    // their timers from firing for nothing.
    UIClock::cancel(timeout_.exchange(0));
    cancelLoadingError();
    UIClock::cancel(pptTimer_);
}

void KVPPTShowController::setDelegate(std::weak_ptr<KVPPTShowControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
}

std::shared_ptr<KVPPTShowControllerDelegate> KVPPTShowController::delegate() const { return delegate_.lock(); }

void KVPPTShowController::setSlideLayout(const KVPPTSlideLayout& layout) {
    std::lock_guard lock(mutex_);
    layout_ = layout;
}

// Callers already on the main thread get `work` run at once, before `onMain` returns; from any
// other thread it is queued, and it is skipped if the controller died meanwhile.
void KVPPTShowController::onMain(std::function<void(KVPPTShowController&)> work) {
    std::weak_ptr<KVPPTShowController> weak = weak_from_this();
    auto task = [weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    };
    if (RunLoop::main().isCurrent()) {
        task();
    } else {
        RunLoop::main().async(std::move(task));
    }
}

std::string KVPPTShowController::localized(const std::string& key) const {
    return platform::foundation::Bundle::main().localizedString(key);
}

std::string KVPPTShowController::loadingFailText() const {
    // The failure text with its reason filled in, shared by every loading error raised from a bad
    // report or answer.
    return KVFormatText(localized("ppt_err_loading_fail"), {localized("ppt_loading_fail_reason_1")});
}

// ---------------------------------------------------------------------------------------------------------
// Fields shared with the receive queue

uint64_t KVPPTShowController::currentPage() const {
    std::lock_guard lock(mutex_);
    return currentPage_;
}

uint64_t KVPPTShowController::totalPage() const {
    std::lock_guard lock(mutex_);
    return totalPage_;
}

std::optional<std::string> KVPPTShowController::pptFuid() const {
    std::lock_guard lock(mutex_);
    return pptFuid_;
}

std::string KVPPTShowController::pptFileName() const {
    std::lock_guard lock(mutex_);
    return pptFileName_;
}

bool KVPPTShowController::isPlayFromRestoreInfo() const {
    std::lock_guard lock(mutex_);
    return playFromRestoreInfo_;
}

// ---------------------------------------------------------------------------------------------------------
// Start and its outcomes

void KVPPTShowController::startToPlayPPT() {
    // Both cancels come before the start number moves, so a pending error from an earlier start
    // cannot show its dialog over this one.
    cancelLoadingTimeout();  // this start's wait replaces an earlier one
    cancelLoadingError();
    // `fetch_add` returns the old count, so the first start gets number 1; the time-out captures
    // it and acts only while no newer start has run.
    const uint64_t number = startNumber_.fetch_add(1) + 1;
    shown_ = true;
    imagesRequested_ = false;
    startToPlay_ = true;
    engine_->sendStartPPTMessage();
    if (auto target = delegate()) target->showDidBeginLoading();
    std::weak_ptr<KVPPTShowController> weak = weak_from_this();
    // The timer holds a weak reference and this start's number, so neither a destroyed controller
    // nor a later start is touched by it.
    timeout_ = UIClock::schedule(timings_.loadingTimeout, [weak, number] {
        if (auto self = weak.lock()) self->didPPTLoadingTimeout(number);
    });
}

void KVPPTShowController::cancelLoadingTimeout() { UIClock::cancel(timeout_.exchange(0)); }

void KVPPTShowController::didPPTLoadingTimeout(uint64_t startNumber) {
    // The timer's id is only cleared when it belongs to the current start; the exchange below lets
    // the time-out, success and error race, and only the first of them acts.
    if (startNumber != startNumber_.load()) return;  // the time-out of an earlier start
    timeout_ = 0;
    if (!startToPlay_.exchange(false)) return;
    KVLog("ppt loading time out");
    onMain([](KVPPTShowController& self) {
        self.handleFirstLoadFinished();
        self.resetPPTPlay();
        if (auto target = self.delegate()) target->showDidFailToStart(self.localized("ppt_loading_timeout"));
    });
}

void KVPPTShowController::handleFirstLoadFinished() {
    if (auto target = delegate()) target->showDidEndLoading();
}

void KVPPTShowController::slideImagesDidFinishFirstLoad() { pptPlayDidSucceed(); }

void KVPPTShowController::pptPlayDidSucceed() {
    // Only the first outcome of a start counts: the images-ready answer and the last normal image may
    // both report it.
    if (!startToPlay_.exchange(false)) return;
    cancelLoadingTimeout();
    pptPlaying_ = true;
    onMain([](KVPPTShowController& self) {
        // A leave or stop may run between this task being queued and it running; both flags are
        // read again so a stopped show does not start its clock.
        if (!self.shown_ || !self.pptPlaying_) return;
        self.handleFirstLoadFinished();
        self.startPPTTimer();
        if (self.images_) {
            self.images_->initPPTThumbnailTableView();
            self.images_->retrieveAllThumbnails();
        }
        if (auto target = self.delegate()) target->showDidStartPlaying();
    });
}

void KVPPTShowController::handlePPTLoadingError(const std::string& text) {
    // Exchanging both flags ends the start or show at once, so later feedback sees idle; the old
    // values decide what the delayed task is to do.
    const bool wasStarting = startToPlay_.exchange(false);
    const bool wasPlaying = pptPlaying_.exchange(false);
    KVLog("ppt loading error: %s", text.c_str());
    const uint64_t number = startNumber_.load();
    std::weak_ptr<KVPPTShowController> weak = weak_from_this();
    std::lock_guard lock(loadingErrorMutex_);
    // An error that replaces a pending one keeps what that one was to do.
    if (wasStarting || wasPlaying) pendingLoadingError_.reset = true;
    if (wasStarting) {
        pendingLoadingError_.dialog = true;
        pendingLoadingError_.dialogText = text;
    }
    // Each error takes a new generation under the same lock that holds the pending work; only the
    // task with the newest generation may consume it.
    const uint64_t generation = ++loadingErrorGeneration_;
    auto task = [weak, number, generation] {
        auto self = weak.lock();
        if (!self) return;
        PendingLoadingError pending;
        {
            std::lock_guard lock(self->loadingErrorMutex_);
            if (generation != self->loadingErrorGeneration_) return;  // replaced while it fell due
            // The pending work is taken and cleared together, so the next error starts from
            // nothing unless it sets its own flags.
            pending = std::exchange(self->pendingLoadingError_, {});
            self->loadingError_ = 0;
        }
        // The images are hidden and loading ends for any error of the current start; the reset and
        // dialog follow only if something was starting or playing.
        if (!self->shown_ || number != self->startNumber_.load()) return;  // left, or a newer start runs
        self->handleFirstLoadFinished();
        if (self->images_) self->images_->showNoImages();
        if (!pending.reset) return;
        self->cancelLoadingTimeout();
        self->resetPPTPlay();
        if (pending.dialog) {
            if (auto target = self->delegate()) target->showDidFailToStart(pending.dialogText);
        }
    };
    // The new timer's id replaces the old one, and the old is cancelled; an old task that already
    // fell due is stopped by the generation check instead.
    UIClock::cancel(loadingError_.exchange(UIClock::schedule(timings_.loadingErrorDelay, std::move(task))));
}

void KVPPTShowController::cancelLoadingError() {
    std::lock_guard lock(loadingErrorMutex_);
    // Bumping the generation also silences a task already on its way to the main queue, which
    // `cancel` alone could not reach.
    ++loadingErrorGeneration_;
    pendingLoadingError_ = {};
    UIClock::cancel(loadingError_.exchange(0));
}

// ---------------------------------------------------------------------------------------------------------
// Stop and reset

void KVPPTShowController::stopPlayingPPT() {
    // A start that is still waiting only ends its spinner and time-out; the stop command goes to
    // the display only when a show was playing.
    if (startToPlay_.exchange(false)) {
        cancelLoadingTimeout();
        handleFirstLoadFinished();
    }
    if (pptPlaying_.exchange(false)) {
        engine_->sendStopPPTMessage();
        resetPPTPlay();
    }
}

void KVPPTShowController::playButtonDidClicked() {
    if (pptPlaying_) {
        stopPlayingPPT();
    } else {
        startToPlayPPT();
    }
}

void KVPPTShowController::leave() {
    stopPlayingPPT();
    cancelLoadingError();
    cancelLoadingTimeout();
    // Cleared last, so main-thread tasks already queued by success or error find the screen gone
    // and show nothing.
    shown_ = false;
}

void KVPPTShowController::resetPPTPlay() {
    // The clock stops and elapsed time returns to zero here, so a later start counts from 1 again.
    stopPPTTimer();
    pptPlaying_ = false;
    elapsedTime_ = 0;
    if (auto target = delegate()) target->showDidReset();
    if (images_) images_->showNoImages();
}

void KVPPTShowController::onStopFeedback() {
    // The display may report a stop more than once; only the first one while playing resets.
    if (!pptPlaying_.exchange(false)) return;
    onMain([](KVPPTShowController& self) {
        self.resetPPTPlay();
        std::lock_guard lock(self.mutex_);
        // With the id cleared, the next start's report is treated as a new presentation rather
        // than a resume.
        self.pptFuid_.reset();
    });
}

void KVPPTShowController::remoteNodeDidStopPlaying() { onStopFeedback(); }

void KVPPTShowController::onErrorFeedback(const KVError& error) { handlePPTLoadingError(error.failureReason); }

// ---------------------------------------------------------------------------------------------------------
// Feedback

bool KVPPTShowController::takePresentation(const std::string& fuid, const std::optional<std::string>& fileName,
                                           uint64_t totalPage, uint64_t currentPage) {
    // Checked before anything changes, because the id names the folder the slide images are kept
    // in.
    if (!platform::foundation::isSafePathComponent(fuid)) {
        KVLog("ppt: presentation id is not a usable folder name");
        return false;
    }
    // If the image provider refuses the presentation, the held id, name, total and page stay as
    // they were.
    if (images_ && !images_->takePresentation(fuid, totalPage)) return false;
    std::optional<std::string> replaced;
    {
        std::lock_guard lock(mutex_);
        // `replaced` is set only when a different id was held; taking the same id again drops
        // nothing.
        if (pptFuid_ && *pptFuid_ != fuid) replaced = pptFuid_;
        pptFuid_ = fuid;
        pptFileName_ = fileName.value_or("");
        totalPage_ = totalPage;
        currentPage_ = currentPage;
    }
    // The presentation held before is no longer this display's to resume: unless another display's
    // record still names it, its images need not stay on the phone.
    if (replaced && images_ && !heldByAnotherDisplay(*replaced)) images_->dropPresentation(*replaced);
    return true;
}

bool KVPPTShowController::heldByAnotherDisplay(const std::string& fuid) const {
    if (!nodeManager_) return false;
    const auto connected = nodeManager_->connectedNode();
    for (const auto& node : nodeManager_->nodeList()) {
        // The connected display is skipped: its record is the one moving to the new presentation.
        if (node == connected) continue;
        // An empty record yields an empty optional, which never equals `fuid`.
        if (storedFuid(node->tempInfo()) == fuid) return true;
    }
    return false;
}

void KVPPTShowController::onPlayFeedbackWithfuid(const std::optional<std::string>& fuid,
                                                 const std::optional<std::string>& fileName, uint64_t totalPage,
                                                 uint64_t currentPage, int playAction) {
    // Any play report, even one rejected below, counts as the answer that reopens the previous and
    // next commands.
    lastSlideResultReceived_ = true;
    uint64_t held;
    {
        std::lock_guard lock(mutex_);
        held = currentPage_;
    }
    KVLog("play feed back self.currentpage:%lu  remote current page:%lu, totalPage:%lu", static_cast<unsigned long>(held),
          static_cast<unsigned long>(currentPage), static_cast<unsigned long>(totalPage));
    // Example: page 6 of 5 gives 5 >= 5, out of range; page 5 of 5 gives 4 >= 5, in range; page 0
    // wraps to the largest value, which is always out of range.
    const bool pageOutOfRange = currentPage - 1 >= totalPage;  // unsigned: 0 or beyond the total
    if (startToPlay_) {
        if (pageOutOfRange || totalPage > KVPPTMaxTotalPage || !fuid) {
            handlePPTLoadingError(loadingFailText());
            return;
        }
        bool samePresentation;
        bool fromRestore;
        uint64_t resumePage;
        {
            std::lock_guard lock(mutex_);
            samePresentation = pptFuid_ && *pptFuid_ == *fuid;
            fromRestore = playFromRestoreInfo_;
            resumePage = currentPage_;
        }
        // This start asked for the held presentation's images already: a repeated report of it (the
        // display answers every go-to with one) would make the display prepare them all over again.
        if (samePresentation && imagesRequested_) return;
        // Same presentation: the phone resumes its own held page and tells the display to go
        // there. Example: held page 12 with a new total of 10 gives 10, and held page 0 gives 1.
        if (samePresentation) {
            KVLog("onPlayFeedBack startToPlay same ppt fuid send jump to page command self.currentPage:%lu, remote "
                  "current page:%lu",
                  static_cast<unsigned long>(resumePage), static_cast<unsigned long>(currentPage));
            // A page kept from an earlier visit may lie beyond a presentation that shrank since.
            resumePage = std::min<uint64_t>(std::max<uint64_t>(resumePage, 1), totalPage);
            // A held id that came from the display's record has not been given to the image
            // provider yet, so it is taken in full; otherwise only the page moves.
            if (fromRestore) {
                if (!takePresentation(*fuid, fileName, totalPage, resumePage)) {
                    handlePPTLoadingError(loadingFailText());
                    return;
                }
            } else {
                std::lock_guard lock(mutex_);
                currentPage_ = resumePage;
            }
            engine_->sendSetSlideMessage(resumePage);
            onMain([](KVPPTShowController& self) {
                if (auto target = self.delegate()) target->showDidMoveToPageItself();
            });
        } else {
            // A different presentation stops the old thumbnail downloads before the new one
            // replaces it.
            if (images_) images_->stopDownloadThumbnailThread();
            if (!takePresentation(*fuid, fileName, totalPage, currentPage)) {
                handlePPTLoadingError(loadingFailText());
                return;
            }
        }
        {
            std::lock_guard lock(mutex_);
            // The restore flag applies to one start only, and is cleared once that start has taken
            // its presentation.
            playFromRestoreInfo_ = false;
        }
        onMain([](KVPPTShowController& self) { self.elapsedTime_ = 0; });
        // Synchronous: the display prepares the images of the held presentation and answers with 21.
        imagesRequested_ = true;
        engine_->sendGetThumbnailMessage();
        return;
    }
    // Outside a show, and for pages outside the reported total, a report changes nothing.
    if (!pptPlaying_ || pageOutOfRange) return;
    // The held page moves only within the held presentation's slides; the page number shows what the
    // display reported either way.
    int option = 0;  // 0: the slide stays
    if (playAction == KVPPTPlayActionJump) {
        std::lock_guard lock(mutex_);
        // A jump is checked against the held total, not the reported one, and shows without
        // animation.
        if (currentPage <= totalPage_) {
            currentPage_ = currentPage;
            option = KVSwitchOptionPlain;
        }
    } else if (playAction == KVPPTPlayActionTurn) {
        KVLog("PPT Turn page action self.currentpage:%lu  remote current page:%lu, totalPage:%lu",
              static_cast<unsigned long>(held), static_cast<unsigned long>(currentPage),
              static_cast<unsigned long>(totalPage));
        // `totalPage()` takes the lock on its own; `moveToPage` then picks the direction from the
        // held page.
        if (currentPage <= this->totalPage()) option = moveToPage(currentPage);
    }
    onMain([option, currentPage, totalPage](KVPPTShowController& self) {
        if (!self.pptPlaying_) return;  // reset meanwhile: the page number stays "0/0"
        auto target = self.delegate();
        if (!target) return;
        if (option != 0) target->showDidChangePage(option);
        target->showDisplayDidReportPage(currentPage, totalPage);
    });
}

int KVPPTShowController::moveToPage(uint64_t page) {
    std::lock_guard lock(mutex_);
    int option = 0;
    // Example: held page 3 moving to 2 gives from the left, moving to 4 gives from the right, and
    // staying at 3 gives 0.
    if (currentPage_ > page) option = KVSwitchOptionFromLeft;
    if (currentPage_ < page) option = KVSwitchOptionFromRight;
    currentPage_ = page;
    return option;
}

void KVPPTShowController::remoteNodeDidTurnToPage(uint64_t page) {
    // The page is checked against the held total before anything is queued, and the play state is
    // checked again on the main thread.
    if (page < 1 || page > totalPage() || !pptPlaying_) return;
    onMain([page](KVPPTShowController& self) {
        if (!self.pptPlaying_) return;
        auto target = self.delegate();
        // The screen is told before the held page moves, so it can leave the laser pen while the
        // old slide is still shown.
        if (target) target->showWillFollowDisplayTurn();
        const int option = self.moveToPage(page);
        if (target) target->showDidChangePage(option);
    });
}

void KVPPTShowController::onReadyThumbnailWithFuid(const std::optional<std::string>& fuid, uint64_t totalPage,
                                                   const std::optional<std::string>&, double width, double height) {
    // A late answer to an earlier start's request would end this one before its presentation is known.
    if (!startToPlay_ || !imagesRequested_) return;
    KVPPTSlideLayout layout;
    bool samePresentation;
    {
        std::lock_guard lock(mutex_);
        samePresentation = fuid && pptFuid_ && *fuid == *pptFuid_;
        layout = layout_;
    }
    if (!samePresentation) {
        handlePPTLoadingError(loadingFailText());
        return;
    }
    // The sizes are derived from the slide's proportions: a slide without a size cannot be shown.
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) {
        KVLog("ppt: the display reported a slide of %g x %g", width, height);
        handlePPTLoadingError(loadingFailText());
        return;
    }
    // With no image provider there is nothing to wait for, so the start succeeds at once;
    // otherwise success may come later, through `slideImagesDidFinishFirstLoad`.
    const bool all = images_ ? images_->beginFirstLoad(totalPage, width, height, layout) : true;
    if (all) {
        KVLog("onReadyThumbnail all normal images had downloaded self.currentPage:%lu, self.selectedIndex:%ld",
              static_cast<unsigned long>(currentPage()), static_cast<long>(selectedIndex()));
        pptPlayDidSucceed();
    }
}

void KVPPTShowController::didGetPPTFullScreenWidth(int64_t width, int64_t height) {
    if (images_) images_->setDisplayScreenSize(width, height);
}

void KVPPTShowController::largeImageDidArrive(const std::string& fuid, uint64_t page, const std::string& filePath) {
    onMain([fuid, page, filePath](KVPPTShowController& self) {
        // Both the presentation and the page are read at delivery time, so an image for a slide
        // already left behind is dropped.
        if (self.pptFuid() != fuid || self.currentPage() != page) return;  // late, for another slide
        if (auto target = self.delegate()) target->showLargeImageDidArrive(page, filePath);
    });
}

// ---------------------------------------------------------------------------------------------------------
// Paging

void KVPPTShowController::onPrevButtonClicked() {
    if (!pptPlaying_ || !lastSlideResultReceived_) return;
    // Page 0 means no page is held yet, so there is nothing to go back from.
    if (currentPage() < 1) return;
    // Cleared before the command leaves: its answer may come back before the next line would run.
    lastSlideResultReceived_ = false;
    engine_->sendDoPrevSlideMessage();
    if (auto target = delegate()) target->showDidSendPagingCommand();
}

void KVPPTShowController::doPlayNextPage() {
    // At most one paging command is in flight; the next play report, or the clock's next even
    // second, opens the gate again.
    if (!pptPlaying_ || !lastSlideResultReceived_) return;
    lastSlideResultReceived_ = false;
    engine_->sendDoNextSlideMessage();
    if (auto target = delegate()) target->showDidSendPagingCommand();
}

// No range or play check here; callers validate the page first.
void KVPPTShowController::jumpToPage(uint64_t slide) { engine_->sendSetSlideMessage(slide); }

void KVPPTShowController::thumbnailDidSelectPage(uint64_t page) {
    if (!pptPlaying_ || page < 1 || page > totalPage()) return;
    {
        std::lock_guard lock(mutex_);
        // A tap on the page already held does nothing, so the display is not sent a command for
        // it.
        if (page == currentPage_) return;
        currentPage_ = page;
    }
    // The screen moves before the command goes out, so it does not wait for the display's report.
    if (auto target = delegate()) {
        target->showDidChangePage(KVSwitchOptionPlain);
        target->showDidMoveToPageItself();
    }
    jumpToPage(page);
}

// ---------------------------------------------------------------------------------------------------------
// Play clock

void KVPPTShowController::startPPTTimer() {
    // Stopping first keeps a single repeating timer, even if a start succeeds twice.
    stopPPTTimer();
    std::weak_ptr<KVPPTShowController> weak = weak_from_this();
    pptTimer_ = UIClock::scheduleRepeating(timings_.playClockInterval, [weak] {
        if (auto self = weak.lock()) self->doSetPPTPlayTime();
    });
    // With this tick the clock shows 1 as soon as play begins.
    doSetPPTPlayTime();  // the first second counts at once
}

void KVPPTShowController::stopPPTTimer() {
    UIClock::cancel(pptTimer_);
    pptTimer_ = 0;
}

void KVPPTShowController::doSetPPTPlayTime() {
    ++elapsedTime_;
    if (auto target = delegate()) target->showPlayTimeDidChange(elapsedTime_);
    // Every second tick reopens paging, even if the display never answered. Example: with the
    // default 1 s interval, a lost answer blocks paging for at most 2 s.
    if (elapsedTime_ % 2 == 0) lastSlideResultReceived_ = true;
}

std::string KVPPTShowController::playTimeText(const std::string& format, uint64_t elapsed) {
    // Example: 3725 s gives hours 1, minutes 2 and seconds 5.
    return KVFormatText(format, {static_cast<int64_t>(elapsed / 3600), static_cast<int64_t>((elapsed % 3600) / 60),
                                 static_cast<int64_t>(elapsed % 60)});
}

// ---------------------------------------------------------------------------------------------------------
// Scratch state per display

void KVPPTShowController::storePPTPlayInfo() {
    auto node = nodeManager_ ? nodeManager_->connectedNode() : nullptr;
    if (!node) return;
    auto info = node->tempInfo();
    // A record that is not an object is replaced, so the keys below can be written into it.
    if (!info.is_object()) info = nlohmann::json::object();
    {
        std::lock_guard lock(mutex_);
        // With no presentation held, the record keeps whatever keys it already had.
        if (pptFuid_) {
            info[KVPPTStoreInfoFuidKey] = *pptFuid_;
            info[KVPPTStoreInfoCurrentPageKey] = currentPage_;
        }
    }
    node->setTempInfo(std::move(info));
}

void KVPPTShowController::restorePPTPlayInfo() {
    auto node = nodeManager_ ? nodeManager_->connectedNode() : nullptr;
    if (!node) return;
    const auto info = node->tempInfo();
    if (!info.is_object()) return;
    std::lock_guard lock(mutex_);
    // A record without an id clears the held presentation, and with it the restore flag below.
    pptFuid_ = storedFuid(info);
    const auto page = info.find(KVPPTStoreInfoCurrentPageKey);
    currentPage_ = 0;
    // The page is read as a number, with negatives clamped to 0 and fractions cut off: 7.9 gives
    // page 7, and -3 gives page 0.
    if (page != info.end() && page->is_number()) currentPage_ = static_cast<uint64_t>(std::max(0.0, page->get<double>()));
    playFromRestoreInfo_ = pptFuid_.has_value();
}
