/*
 * Runs a remote show's start, wait, play and stop cycle on the UI clock. start sends the start
 * command for the kind, tells the delegate loading began and schedules a time-out. answerReceived
 * either ends loading and marks the show as playing or schedules a delayed failure dialog. stop
 * and leave tear this down. A timer id of 0 means no timer, and each timer callback holds only a
 * weak pointer, so a freed session ignores late timers and the destructor cancels any that are
 * still pending. The delegate is weak and is locked again for each call.
 */
#include "screens/present/KVRemoteShowSession.h"

#include "platform/ui/UIClock.h"
#include "presentation/KVPPTManager.h"

using platform::ui::UIClock;

KVRemoteShowSession::KVRemoteShowSession(KVRemoteShowKind kind, std::shared_ptr<KVPPTManager> engine,
                                         KVRemoteShowTimings timings)
    : kind_(kind), engine_(std::move(engine)), timings_(timings) {}

KVRemoteShowSession::~KVRemoteShowSession() { cancelTimers(); }

const char* KVRemoteShowSession::timeoutMessageKey() const {
    // Any kind other than KVRemoteShowKind::WPS gets the whiteboard key; the same holds for the
    // failure key below.
    return kind_ == KVRemoteShowKind::WPS ? "ppt_wps_loading_timeout" : "ppt_quillet_loading_timeout";
}

const char* KVRemoteShowSession::failureMessageKey() const {
    return kind_ == KVRemoteShowKind::WPS ? "ppt_err_wps_loading_fail" : "ppt_err_quillet_loading_fail";
}

void KVRemoteShowSession::cancelTimers() {
    UIClock::cancel(timeout_);
    UIClock::cancel(failure_);
    timeout_ = 0;
    failure_ = 0;
}

void KVRemoteShowSession::start() {
    cancelTimers();  // this start's wait replaces any earlier one
    // Once set, answers are accepted until leave clears shown_.
    shown_ = true;
    startToPlay_ = true;
    if (kind_ == KVRemoteShowKind::WPS) {
        engine_->sendStartWPSMessage();
    } else {
        engine_->sendStartQuilletMessage();
    }
    if (auto target = delegate()) target->remoteShowDidBeginLoading();
    // weak_from_this needs a shared_ptr owner; a timer that fires after the session is freed does
    // nothing.
    std::weak_ptr<KVRemoteShowSession> weak = weak_from_this();
    timeout_ = UIClock::schedule(timings_.loadingTimeout, [weak] {
        if (auto self = weak.lock()) {
            // The id is cleared first, so hasPendingTimeout reads false while the time-out runs.
            self->timeout_ = 0;
            self->loadingTimedOut();
        }
    });
}

void KVRemoteShowSession::loadingTimedOut() {
    // A time-out that arrives after an answer or a stop finds startToPlay_ false and does nothing.
    if (!startToPlay_) return;
    startToPlay_ = false;
    if (auto target = delegate()) target->remoteShowDidEndLoading();
    showFailure(timeoutMessageKey());
}

void KVRemoteShowSession::showFailure(const std::string& messageKey) {
    if (auto target = delegate()) target->remoteShowDidFail(messageKey);
}

void KVRemoteShowSession::answerReceived(bool success, const std::optional<std::string>& fileName) {
    if (!shown_) return;  // the screen has gone; its answer came too late
    // An answer after the time-out still applies: it has no timer left to cancel, but it can still
    // switch to playing or schedule the failure dialog.
    UIClock::cancel(timeout_);
    timeout_ = 0;
    startToPlay_ = false;
    if (success) {
        if (auto target = delegate()) target->remoteShowDidEndLoading();
        playing_ = true;
        if (auto target = delegate()) target->remoteShowDidStartPlaying(fileName);
        return;
    }
    // The failure is told a moment later, as one dialog for the latest failure.
    UIClock::cancel(failure_);
    // A second failure before the dialog shows replaces the first timer, so only one dialog
    // appears.
    std::weak_ptr<KVRemoteShowSession> weak = weak_from_this();
    failure_ = UIClock::schedule(timings_.failureDialogDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->failure_ = 0;
        if (auto target = self->delegate()) target->remoteShowDidEndLoading();
        self->showFailure(self->failureMessageKey());
    });
}

void KVRemoteShowSession::stop() {
    // The spinner shows while a start waits, and after a failed answer until its dialog.
    const bool loading = startToPlay_ || failure_ != 0;
    cancelTimers();
    startToPlay_ = false;
    if (loading) {
        if (auto target = delegate()) target->remoteShowDidEndLoading();
    }
    // Only a WPS show that was playing gets a stop command; stopping a wait sends nothing to the
    // display.
    if (playing_ && kind_ == KVRemoteShowKind::WPS) engine_->sendStopWPSMessage();
    playing_ = false;
    // remoteShowDidStop is sent on every stop, even when nothing was waiting or playing.
    if (auto target = delegate()) target->remoteShowDidStop();
}

void KVRemoteShowSession::leave() {
    stop();
    // Cleared after the stop, so any later answer is dropped by answerReceived.
    shown_ = false;
}

void KVRemoteShowSession::previousPage() {
    // Page commands before the display confirms playing are dropped without telling the delegate.
    if (!playing_) return;
    if (kind_ == KVRemoteShowKind::WPS) {
        engine_->sendDoPrevWPSSlideMessage();
    } else {
        engine_->sendDoPrevQuilletSlideMessage();
    }
}

void KVRemoteShowSession::nextPage() {
    if (!playing_) return;
    if (kind_ == KVRemoteShowKind::WPS) {
        engine_->sendDoNextWPSSlideMessage();
    } else {
        engine_->sendDoNextQuilletSlideMessage();
    }
}
