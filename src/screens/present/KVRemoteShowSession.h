#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class KVPPTManager;

// The two presentations on the display that the phone starts and pages without showing slides.
enum class KVRemoteShowKind { WPS, Quillet };

// How long a start waits, and how long a failed start waits before it says so.
struct KVRemoteShowTimings {
    double loadingTimeout = 5.0;      // s: no answer by then ends the wait with the time-out dialog
    double failureDialogDelay = 1.0;  // s: from a failed answer to its dialog
};

// What the session asks of its screen, on the main thread.
class KVRemoteShowSessionDelegate {
public:
    virtual ~KVRemoteShowSessionDelegate() = default;
    // A start was asked for: the waiting spinner shows and the menu's dot takes no touches.
    virtual void remoteShowDidBeginLoading() = 0;
    // The wait is over (answer, time-out or stop): spinner hidden, dot enabled. May come more than once.
    virtual void remoteShowDidEndLoading() = 0;
    // The display runs the presentation (WPS names its file when the display did).
    virtual void remoteShowDidStartPlaying(const std::optional<std::string>& fileName) = 0;
    // The start did not work: the empty picture and the start-failure dialog with this text key.
    virtual void remoteShowDidFail(const std::string& messageKey) = 0;
    // The phone stopped the presentation (or gave up its start).
    virtual void remoteShowDidStop() = 0;
};

// The state of a WPS or whiteboard remote, without its views: a start request, the wait for the
// display's answer (with its time-out), playing, paging and stopping. Each start is sent through the
// screen's own presentation engine; page commands go out only while the display says it plays. Timers
// run on the UI clock. Main thread only.
//
// The time-out and the delayed failure dialog belong to one start: a new start, a stop and leaving
// cancel them, so that an old time-out cannot end a new start and no dialog comes up once the screen
// is gone. Answers that arrive after leaving are not applied.
class KVRemoteShowSession : public std::enable_shared_from_this<KVRemoteShowSession> {
public:
    KVRemoteShowSession(KVRemoteShowKind kind, std::shared_ptr<KVPPTManager> engine, KVRemoteShowTimings timings = {});
    ~KVRemoteShowSession();
    KVRemoteShowSession(const KVRemoteShowSession&) = delete;
    KVRemoteShowSession& operator=(const KVRemoteShowSession&) = delete;

    void setDelegate(std::weak_ptr<KVRemoteShowSessionDelegate> delegate) { delegate_ = std::move(delegate); }

    // Sends the start (WPS 12, whiteboard 9) and waits for the answer.
    void start();
    // Ends a waiting start; WPS sends its stop (13) when it was playing (the whiteboard has none).
    void stop();
    // The screen goes: stop, and nothing more from this start.
    void leave();
    // Page commands (WPS 14 and 15, whiteboard 10 and 11), only while playing.
    void previousPage();
    void nextPage();

    // The display's answer to the start, on the main thread; taken also after the time-out.
    void answerReceived(bool success, const std::optional<std::string>& fileName);
    // The wait's time-out (what the timer runs).
    void loadingTimedOut();

    KVRemoteShowKind kind() const { return kind_; }
    const std::shared_ptr<KVPPTManager>& engine() const { return engine_; }
    // A start waits for its answer.
    bool isStartToPlay() const { return startToPlay_; }
    // The display confirmed that the presentation runs.
    bool isPlaying() const { return playing_; }
    bool hasPendingTimeout() const { return timeout_ != 0; }
    bool hasPendingFailure() const { return failure_ != 0; }

    // The texts of the two dialogs.
    const char* timeoutMessageKey() const;
    const char* failureMessageKey() const;

private:
    void cancelTimers();
    void showFailure(const std::string& messageKey);
    std::shared_ptr<KVRemoteShowSessionDelegate> delegate() const { return delegate_.lock(); }

    const KVRemoteShowKind kind_;
    const std::shared_ptr<KVPPTManager> engine_;
    const KVRemoteShowTimings timings_;
    std::weak_ptr<KVRemoteShowSessionDelegate> delegate_;
    bool startToPlay_ = false;
    bool playing_ = false;
    bool shown_ = false;   // from a start until the screen leaves
    uint64_t timeout_ = 0;  // UI clock ids, 0 when none
    uint64_t failure_ = 0;
};
