#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/KVAction.h"
#include "link/KVNodeManager.h"
#include "link/KVProtocolActionHandler.h"
#include "platform/foundation/KVLogThrottle.h"
#include "platform/foundation/KVError.h"

// Category 4 commands: 0 to 15 are sent (7 never), 20 to 24 come from the display.
enum KVPPTCmd : int {
    KVPPTCmdStartShow = 0,
    KVPPTCmdStopShow = 1,
    KVPPTCmdPrevSlide = 2,
    KVPPTCmdNextSlide = 3,
    KVPPTCmdSetSlide = 4,
    KVPPTCmdBlankScreen = 5,
    KVPPTCmdLaserpen = 6,
    KVPPTCmdGetThumbnail = 8,
    KVPPTCmdStartQuillet = 9,
    KVPPTCmdQuilletPrev = 10,
    KVPPTCmdQuilletNext = 11,
    KVPPTCmdStartWPS = 12,
    KVPPTCmdStopWPS = 13,
    KVPPTCmdWPSPrev = 14,
    KVPPTCmdWPSNext = 15,
    KVPPTCmdOperationFeedback = 20,
    KVPPTCmdReadyThumbnail = 21,
    KVPPTCmdScreenParams = 22,
    KVPPTCmdQuilletFeedback = 23,
    KVPPTCmdWPSFeedback = 24,
};

// "status" of an operation feedback. The others (2, 3, 4, 8 and above, negative) are not acted on.
enum KVPPTStatus : int {
    KVPPTStatusStopped = 0,
    KVPPTStatusPlaying = 1,
    KVPPTStatusTurnedPage = 5,
    KVPPTStatusStartedPlaying = 6,
    KVPPTStatusStoppedPlaying = 7,
};

// "playAction" of a playing feedback.
enum KVPPTPlayAction : int {
    KVPPTPlayActionJump = 1,  // the display set the page
    KVPPTPlayActionTurn = 2,  // the display turned the page; also when the member is absent
};

inline constexpr const char* KVPPTErrorDomain = "PPTErrorDomain";

// The slide-show screen: feedback of commands 20, 21 and 22, on the transport queue that received it.
// A text the display did not send (or sent as something other than text) is nullopt.
class KVPPTControlDelegate {
public:
    virtual ~KVPPTControlDelegate() = default;
    virtual void onPlayFeedbackWithfuid(const std::optional<std::string>& fuid,
                                        const std::optional<std::string>& fileName, uint64_t totalPage,
                                        uint64_t currentPage, int playAction) = 0;
    virtual void onStopFeedback() = 0;
    // Domain "PPTErrorDomain", the display's negative "errorCode", failure reason "ppt_err_noppt".
    virtual void onErrorFeedback(const KVError& error) = 0;
    virtual void onReadyThumbnailWithFuid(const std::optional<std::string>& fuid, uint64_t totalPage,
                                          const std::optional<std::string>& fileName, double width,
                                          double height) = 0;
    // The display's screen size in pixels.
    virtual void didGetPPTFullScreenWidth(int64_t width, int64_t height) = 0;
    virtual void remoteNodeDidStartPlaying() = 0;
    virtual void remoteNodeDidStopPlaying() = 0;
    virtual void remoteNodeDidTurnToPage(uint64_t page) = 0;
};

// The WPS screen: command 24. The file name only with success.
class KVWPSControlDelegate {
public:
    virtual ~KVWPSControlDelegate() = default;
    virtual void didReceivedWPSMessage(bool success, const std::optional<std::string>& fileName) = 0;
};

// The whiteboard-application screen: command 23.
class KVQuilletControlDelegate {
public:
    virtual ~KVQuilletControlDelegate() = default;
    virtual void didReceivedQuilletMessage(bool success) = 0;
};

// The remote control of presentations on the display (category 4): commands of the slide show, WPS and
// the whiteboard application, each numbered, and the display's feedback to three delegates. Every
// presentation screen makes its own engine; the newest one receives category 4.
class KVPPTManager : public KVProtocolActionHandler, public std::enable_shared_from_this<KVPPTManager> {
public:
    // seq 0, and registered with the node manager's protocol handler for category 4, replacing the engine
    // registered before.
    static std::shared_ptr<KVPPTManager> create(std::shared_ptr<KVNodeManager> nodeManager);
    // On KVNodeManager::sharedInstance().
    static std::shared_ptr<KVPPTManager> create();

    // Logs, then sends {"act":4,"cmd":command,"seq":seqNum} by TCP from the global queue. Leaves seq alone.
    void sendNormalCmdMessage(int64_t command, uint64_t seqNum);

    // Slide show. These take their number on the caller's thread.
    void sendStartPPTMessage();
    void sendStopPPTMessage();
    void sendDoPrevSlideMessage();
    void sendDoNextSlideMessage();
    // These take their number on the global queue, when their task runs.
    void sendSetSlideMessage(uint64_t slide);
    void sendSetBlackScreenMessage(bool on);
    void sendSetLaserpenMessage(bool on);
    // Synchronous: numbered and sent on the caller's thread before it returns.
    void sendGetThumbnailMessage();

    // Whiteboard application.
    void sendStartQuilletMessage();
    void sendDoPrevQuilletSlideMessage();
    void sendDoNextQuilletSlideMessage();

    // WPS.
    void sendStartWPSMessage();
    void sendStopWPSMessage();
    void sendDoPrevWPSSlideMessage();
    void sendDoNextWPSSlideMessage();

    // Commands 20 to 24 go to their readers; the rest is ignored.
    void processJsonAction(const KVJsonAction& action) override;

    void receivedOperationFeedback(const nlohmann::json& dict);
    void receivedReadyThumbnail(const nlohmann::json& dict);
    void receivedScreenParams(const nlohmann::json& dict);
    // A WPS or whiteboard answer is dropped when it echoes the "seq" of an earlier start than the last
    // one sent (an answer without "seq" is taken), or when its "status" or "seq" is null, an array or an
    // object (it cannot say whether, or which, start worked; the screen's time-out ends the wait).
    void receivedWPSFeedback(const nlohmann::json& dict);
    void receivedQuilletFeedback(const nlohmann::json& dict);

    std::shared_ptr<KVPPTControlDelegate> delegate() const;
    void setDelegate(std::weak_ptr<KVPPTControlDelegate> delegate);
    std::shared_ptr<KVQuilletControlDelegate> quilletDelegate() const;
    void setQuilletDelegate(std::weak_ptr<KVQuilletControlDelegate> delegate);
    std::shared_ptr<KVWPSControlDelegate> wpsDelegate() const;
    void setWpsDelegate(std::weak_ptr<KVWPSControlDelegate> delegate);

    // The number of the last command sent.
    uint64_t seq() const { return seq_.load(); }
    // The numbers of the last WPS and whiteboard starts sent; 0 before the first.
    uint64_t lastWPSStartSeq() const { return wpsStartSeq_.load(); }
    uint64_t lastQuilletStartSeq() const { return quilletStartSeq_.load(); }
    void setSeq(uint64_t seq) { seq_.store(seq); }

    // Use create().
    explicit KVPPTManager(std::shared_ptr<KVNodeManager> nodeManager);

private:
    // The next sequence number, in one step: no two commands share one.
    uint64_t nextSeq() { return seq_.fetch_add(1) + 1; }
    void sendNumbered(int64_t command);
    // From the global queue: takes the next number when it runs, then sends the command with `member`.
    void sendNumberedWithMember(int64_t command, const char* key, nlohmann::json value);
    void send(const nlohmann::json& dict);

    const std::shared_ptr<KVNodeManager> nodeManager_;
    std::atomic<uint64_t> seq_{0};
    std::atomic<uint64_t> wpsStartSeq_{0};
    std::atomic<uint64_t> quilletStartSeq_{0};
    mutable std::mutex delegateMutex_;
    std::weak_ptr<KVPPTControlDelegate> delegate_;
    std::weak_ptr<KVQuilletControlDelegate> quilletDelegate_;
    std::weak_ptr<KVWPSControlDelegate> wpsDelegate_;
    // The line of each answer: at most once a second, however fast the display sends.
    KVLogThrottle answerLog_;
};
