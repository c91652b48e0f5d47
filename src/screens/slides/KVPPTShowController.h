#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "presentation/KVPPTManager.h"
#include "screens/slides/KVPPTImageSwitcher.h"
#include "screens/slides/KVPPTSlideImageProvider.h"

class KVNodeManager;

// How long a start waits, and the delays of the show.
struct KVPPTShowTimings {
    double loadingTimeout = 6.0;     // s: a start without success by then ends with the time-out dialog
    double loadingErrorDelay = 1.0;  // s: from a loading error to its dialog
    double playClockInterval = 1.0;  // s: one tick of the play clock
};

// A display may report any total; more slides than this are refused as a loading error.
inline constexpr uint64_t KVPPTMaxTotalPage = 10000;

// Scratch state kept per display in its record.
inline constexpr const char* KVPPTStoreInfoFuidKey = "ppt_storeinfo_fuid";
inline constexpr const char* KVPPTStoreInfoCurrentPageKey = "ppt_storeinfo_currentpage";

// What the show asks of its screen. Always on the main thread.
class KVPPTShowControllerDelegate {
public:
    virtual ~KVPPTShowControllerDelegate() = default;
    // A start was sent: the waiting spinner, the menu's dot disabled, the thumbnails take touches again.
    virtual void showDidBeginLoading() = 0;
    // The wait is over: spinner hidden, dot enabled. May come more than once.
    virtual void showDidEndLoading() = 0;
    // The start failed: the dialog with Cancel and Retry showing `text`.
    virtual void showDidFailToStart(const std::string& text) = 0;
    // The show plays: title, page number, the mode items enabled, the start/end item to "end".
    virtual void showDidStartPlaying() = 0;
    // Back to idle: modes left, menu reset, labels emptied, the empty slide.
    virtual void showDidReset() = 0;
    // The page number (and, with an option, the slide view) moved. Option 0: the number only.
    virtual void showDidChangePage(int option) = 0;
    // The display turned the page itself: the laser pen is left before the turn.
    virtual void showWillFollowDisplayTurn() = 0;
    // A previous or next command went out: the blank screen flag is cleared without a command.
    virtual void showDidSendPagingCommand() = 0;
    // The show moved to a page of the phone's choosing (the held page on a resume, a tapped thumbnail):
    // the menu's selection is cleared.
    virtual void showDidMoveToPageItself() = 0;
    // A play report of the display while playing: the page number shows the page and total it reported.
    virtual void showDisplayDidReportPage(uint64_t page, uint64_t totalPage) = 0;
    virtual void showPlayTimeDidChange(uint64_t elapsedSeconds) = 0;
    // The large image of the held presentation's slide `page` is at `filePath`.
    virtual void showLargeImageDidArrive(uint64_t page, const std::string& filePath) {
        (void)page;
        (void)filePath;
    }
};

// The slide show's state without its views: idle, starting (a start waits for the display's
// presentation and its first images), playing. Starts, the 6 s time-out, loading errors, paging gated by
// the display's answers and the play clock's even seconds, stops by either side, and the presentation
// and page held per display so that a new start resumes them.
//
// The engine's feedback arrives on the transport's receive queue and is handled there (command 8 is sent
// synchronously from it); the page, total and presentation fields are shared with it under a mutex, the
// flags are atomics. Everything the screen shows goes to the main queue. A start's time-out and its
// delayed error belong to that start: a stop, leaving, or a newer start makes them do nothing.
class KVPPTShowController : public KVPPTControlDelegate,
                            public KVPPTSlideShowState,
                            public std::enable_shared_from_this<KVPPTShowController> {
public:
    KVPPTShowController(std::shared_ptr<KVPPTManager> engine, std::shared_ptr<KVNodeManager> nodeManager,
                        std::shared_ptr<KVPPTSlideImageProvider> images, KVPPTShowTimings timings = {});
    ~KVPPTShowController() override;
    KVPPTShowController(const KVPPTShowController&) = delete;
    KVPPTShowController& operator=(const KVPPTShowController&) = delete;

    void setDelegate(std::weak_ptr<KVPPTShowControllerDelegate> delegate);
    // The sizes the first load fits the slide into (main thread, once the screen is laid out).
    void setSlideLayout(const KVPPTSlideLayout& layout);

    // --- Commands of the user (main thread)
    void startToPlayPPT();
    void stopPlayingPPT();
    // Stops when playing, else starts.
    void playButtonDidClicked();
    void onPrevButtonClicked();
    void doPlayNextPage();
    // Command 4 with `slide`.
    void jumpToPage(uint64_t slide);
    // The screen goes: a waiting start ends, a show stops, nothing more from this start.
    void leave();

    // --- Per display scratch state
    void storePPTPlayInfo();
    void restorePPTPlayInfo();

    // --- The engine's feedback (receive queue)
    void onPlayFeedbackWithfuid(const std::optional<std::string>& fuid, const std::optional<std::string>& fileName,
                                uint64_t totalPage, uint64_t currentPage, int playAction) override;
    void onStopFeedback() override;
    void onErrorFeedback(const KVError& error) override;
    void onReadyThumbnailWithFuid(const std::optional<std::string>& fuid, uint64_t totalPage,
                                  const std::optional<std::string>& fileName, double width, double height) override;
    void didGetPPTFullScreenWidth(int64_t width, int64_t height) override;
    void remoteNodeDidStartPlaying() override {}
    void remoteNodeDidStopPlaying() override;
    void remoteNodeDidTurnToPage(uint64_t page) override;

    // --- Outcomes of a start
    // Ends a start with success; any thread. Only the first outcome of a start counts.
    void pptPlayDidSucceed();
    // Ends a start (or a show) with an error shown `loadingErrorDelay` later; any thread.
    void handlePPTLoadingError(const std::string& text);
    // The time-out's work (what the timer runs, for the start it belongs to).
    void didPPTLoadingTimeout(uint64_t startNumber);

    // --- KVPPTSlideShowState
    bool isStartToPlay() const override { return startToPlay_.load(); }
    bool isPPTPlaying() const override { return pptPlaying_.load(); }
    uint64_t currentPage() const override;
    uint64_t totalPage() const override;
    std::optional<std::string> pptFuid() const override;
    void slideImagesDidFinishFirstLoad() override;
    void thumbnailDidSelectPage(uint64_t page) override;
    void largeImageDidArrive(const std::string& fuid, uint64_t page, const std::string& filePath) override;

    // --- State
    bool isLastSlideResultReceived() const { return lastSlideResultReceived_.load(); }
    bool isPlayFromRestoreInfo() const;
    std::string pptFileName() const;
    // `currentPage` − 1: the current slide's index in the image lists.
    int64_t selectedIndex() const { return static_cast<int64_t>(currentPage()) - 1; }
    uint64_t elapsedTime() const { return elapsedTime_; }
    bool hasPendingTimeout() const { return timeout_.load() != 0; }
    bool hasPendingLoadingError() const { return loadingError_.load() != 0; }
    bool isPlayClockRunning() const { return pptTimer_ != 0; }
    const std::shared_ptr<KVPPTManager>& engine() const { return engine_; }
    const std::shared_ptr<KVPPTSlideImageProvider>& images() const { return images_; }
    // The play clock's text for `elapsed` seconds with the localized format.
    static std::string playTimeText(const std::string& format, uint64_t elapsed);

    // The play clock (main thread).
    void startPPTTimer();
    void stopPPTTimer();
    void doSetPPTPlayTime();

private:
    // Whether a display other than the connected one keeps `fuid` as the presentation to resume.
    bool heldByAnotherDisplay(const std::string& fuid) const;
    std::shared_ptr<KVPPTShowControllerDelegate> delegate() const;
    // Runs `work` on the main queue while this controller lives.
    void onMain(std::function<void(KVPPTShowController&)> work);
    void cancelLoadingTimeout();
    // Drops a pending loading error with what it was to do.
    void cancelLoadingError();
    // The view and state part of a reset (main thread).
    void resetPPTPlay();
    void handleFirstLoadFinished();
    // Moves the held page to `page`: the switch option of the turn (from the left going back, from the
    // right going forward), 0 when `page` is the page held.
    int moveToPage(uint64_t page);
    // Takes a new presentation: false when its id cannot name a folder.
    bool takePresentation(const std::string& fuid, const std::optional<std::string>& fileName, uint64_t totalPage,
                          uint64_t currentPage);
    std::string loadingFailText() const;
    std::string localized(const std::string& key) const;

    const std::shared_ptr<KVPPTManager> engine_;
    const std::shared_ptr<KVNodeManager> nodeManager_;
    const std::shared_ptr<KVPPTSlideImageProvider> images_;
    const KVPPTShowTimings timings_;
    std::weak_ptr<KVPPTShowControllerDelegate> delegate_;

    std::atomic<bool> startToPlay_{false};
    std::atomic<bool> pptPlaying_{false};
    std::atomic<bool> lastSlideResultReceived_{false};
    // This start has asked for the images (command 8): only then is an images-ready answer its own.
    std::atomic<bool> imagesRequested_{false};
    // Counts starts; a time-out or delayed error of an older start does nothing.
    std::atomic<uint64_t> startNumber_{0};
    // The screen is shown (from a start until it leaves): nothing is shown after it left.
    std::atomic<bool> shown_{false};
    std::atomic<uint64_t> timeout_{0};  // UI clock id, 0 when none
    std::atomic<uint64_t> loadingError_{0};

    // What the pending loading error is to do once its delay is over. A second error within the delay
    // takes the first one's place, but keeps what the first was to do: a start that failed still gets its
    // dialog, a show that stopped still gets its reset.
    struct PendingLoadingError {
        bool reset = false;
        bool dialog = false;
        std::string dialogText;
    };
    std::mutex loadingErrorMutex_;  // the two below, and which task acts
    PendingLoadingError pendingLoadingError_;
    uint64_t loadingErrorGeneration_ = 0;  // only the newest task acts

    // Shared with the receive queue.
    mutable std::mutex mutex_;
    std::optional<std::string> pptFuid_;
    std::string pptFileName_;
    uint64_t totalPage_ = 0;
    uint64_t currentPage_ = 0;
    bool playFromRestoreInfo_ = false;
    KVPPTSlideLayout layout_;

    // Main thread only.
    uint64_t elapsedTime_ = 0;
    uint64_t pptTimer_ = 0;
};
