#pragma once

#include <atomic>
#include <functional>

// Ties one TCP send to whoever queued it. Another thread can cut the send short: a connect or a wait for
// the peer under way ends at once, and a frame not yet written is not written. A check made before the
// connect and again once connected decides whether the frame still goes (the display it was meant for may
// have been left meanwhile). Afterwards it tells whether the peer closed its end within the read wait.
class KVTCPSendControl {
public:
    explicit KVTCPSendControl(std::function<bool()> stillWanted = {});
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

    // Set by the sender when the peer closed its end (it had read everything) within the read wait.
    bool peerClosed() const { return peerClosed_.load(); }
    void setPeerClosed() { peerClosed_.store(true); }

private:
    const std::function<bool()> stillWanted_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> peerClosed_{false};
    int wakeFd_ = -1;
};
