#pragma once

#include <atomic>
#include <chrono>
#include <functional>

// Ties one TCP send to whoever queued it. Another thread can cut the send short: a connect or a wait for
// the peer under way ends at once, and a frame the peer's host has not acknowledged whole is abandoned (the
// peer gets no whole frame, not even later). Or it can end only the wait for the peer to read the frame. A
// check made before the connect and again once connected decides whether the frame still goes (the display
// it was meant for may have been left meanwhile). The sender tells how far the send has come, up to the
// peer's host having taken in the whole frame, and afterwards whether the peer closed its end within the
// read wait.
class KVTCPSendControl {
public:
    using Clock = std::chrono::steady_clock;

    // How far the send has come.
    enum class Stage { queued, connecting, connected, written, delivered };

    // `advanced` runs on the sending thread at each new stage.
    explicit KVTCPSendControl(std::function<bool()> stillWanted = {}, std::function<void(Stage)> advanced = {});
    ~KVTCPSendControl();
    KVTCPSendControl(const KVTCPSendControl&) = delete;
    KVTCPSendControl& operator=(const KVTCPSendControl&) = delete;

    // From any thread; the send under way returns -1 without writing, or stops waiting for the peer.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    // Not cancelled, and the check (if any) still wants the frame sent.
    bool shouldSend() const;
    // Readable once cancelled, so that a wait on the socket can wait on it too; -1 when none could be made
    // (the send then notices a cancel only between its steps).
    int wakeDescriptor() const { return wakeFd_; }

    // From any thread; the send goes on but no longer waits for the peer to read its frame.
    void endReadWait();
    bool readWaitEnded() const { return readWaitEnded_.load(); }
    // Readable once the read wait was ended; -1 when none could be made.
    int readWaitWakeDescriptor() const { return readWaitWakeFd_; }

    // Called by the sender as the send comes further: connecting, connected, the whole frame written, and
    // delivered once the peer's host has acknowledged the whole frame.
    void advance(Stage stage);
    Stage stage() const { return stage_.load(); }
    // When the send reached its stage (when it was made, while queued).
    Clock::time_point stageSince() const { return Clock::time_point(Clock::duration(stageSince_.load())); }
    bool delivered() const { return stage() == Stage::delivered; }

    // Set by the sender when the peer closed its end (it had read everything) within the read wait.
    bool peerClosed() const { return peerClosed_.load(); }
    void setPeerClosed() { peerClosed_.store(true); }

private:
    const std::function<bool()> stillWanted_;
    const std::function<void(Stage)> advanced_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> readWaitEnded_{false};
    std::atomic<Stage> stage_{Stage::queued};
    std::atomic<Clock::rep> stageSince_;
    std::atomic<bool> peerClosed_{false};
    int wakeFd_ = -1;
    int readWaitWakeFd_ = -1;
};
