#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/View.h"
#include "screens/touch/KVTouchPadDelegate.h"

// The pending click decision of the touch pad.
enum KVTouchPadCandidate : int {
    KVTouchPadCandidateNone = 0,
    KVTouchPadCandidateTap = 1,          // a first quick tap waits for its click
    KVTouchPadCandidateSecondTouch = 3,  // a second touch followed a quick tap: a double click or a drag
};

// The pad of the touch-pad screen: reads raw touches and runs a small timed machine on them. A quick
// tap is a left click (0.18 s after the lift, if the finger lifted within 0.12 s), two quick taps a
// double click, a tap then a drag a left-button drag, one finger moving a pointer move, two fingers
// moving a scroll (3 × the vertical step), two fingers tapping a right click. It reports to its
// delegate and sends nothing itself. Times are read from UIClock and the delayed steps run on it.
// Main thread only.
class KVTouchPad : public platform::ui::View {
public:
    static constexpr double kMultiTouchInterval = 0.2;   // s between begins (ends) that count as together
    static constexpr double kHoldLimit = 0.3;            // s after a first touch began it is no longer a tap
    static constexpr double kClickDelay = 0.18;          // s after a quick tap's lift before it clicks
    static constexpr double kRightClickMoveLimit = 8.5;  // points one touch may move in one step
    static constexpr double kScrollFactor = 3.0;         // scroll = 3 × the vertical step

    KVTouchPad();
    explicit KVTouchPad(const platform::graphics::Rect& frame);
    ~KVTouchPad() override;
    void awakeFromNib() override;

    std::shared_ptr<KVTouchPadDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<KVTouchPadDelegate> delegate) { delegate_ = std::move(delegate); }

    // --- The machine, fed by the touch events: `count` touches changed together
    void fingersBegan(int64_t count);
    // `step`: how far one of the moved touches went since the last event.
    void fingersMoved(int64_t count, platform::graphics::Point step);
    void fingersEnded(int64_t count);
    void fingersCancelled(int64_t count);
    // The hold step: a first touch still pending is no longer a tap.
    void changeCandidateAction();
    // The click step: one left click for a pending tap, two for a second touch; then no candidate.
    void performAction();

    // --- Reporting steps
    void leftBtnDown();
    void leftBtnUp();
    void leftClick();
    void rightBtnDown();
    void rightBtnUp();
    void rightClick();
    void moveOffset(platform::graphics::Point offset);
    void scrollOffset(platform::graphics::Point offset);

    // --- State
    int candidateAction() const { return candidateAction_; }
    int64_t onScreenFingers() const { return onScreenFingers_; }
    bool isDragModeOn() const { return dragModeOn_; }
    double lastDown() const { return lastDown_; }
    int64_t continusDown() const { return continusDown_; }
    double lastUp() const { return lastUp_; }
    int64_t continusUP() const { return continusUP_; }
    bool isRightClickCandidate() const { return rightClickCandidate_; }
    // Delayed steps not yet run.
    size_t pendingSteps() const { return holdSteps_.size() + clickSteps_.size(); }

    // --- Touches
    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesMoved(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches,
                          const platform::ui::TouchEvent& event) override;

private:
    void setUp();
    void scheduleStep(std::vector<uint64_t>& steps, double delay, void (KVTouchPad::*step)());
    static void cancelSteps(std::vector<uint64_t>& steps);
    // Step 5 of an end or a cancel: the click step later for a pending tap, else at once.
    void clickStepAfterLift();
    // Before a right click: drops the steps its own fingers made, and gives the click a quick tap before
    // them still has to come.
    void settleTapBeforeRightClick();

    std::weak_ptr<KVTouchPadDelegate> delegate_;
    int candidateAction_ = KVTouchPadCandidateNone;
    int64_t onScreenFingers_ = 0;
    bool dragModeOn_ = false;
    double lastDown_ = 0;
    int64_t continusDown_ = 0;
    double lastUp_ = 0;
    int64_t continusUP_ = 0;
    bool rightClickCandidate_ = false;
    // Counts the times the pad went from no finger to some: which touch made the tap candidate.
    uint64_t touchSession_ = 0;
    uint64_t tapSession_ = 0;
    std::vector<uint64_t> holdSteps_;
    std::vector<uint64_t> clickSteps_;
};
