#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/ui/Gestures.h"
#include "platform/ui/View.h"

class KVTouchScreen;

// The operations of KVTouchScreenDelegate, for respondsToTouchScreenOperation().
enum class KVTouchScreenOperation {
    FingerDown,
    FingerUp,
    FingerMove,
    LongPress,
    Pinch,
    Pan,
};

// What the touch screen reports, on the main thread. Points are in the touch screen's coordinates;
// states are 1 began, 2 changed, 3 ended. Every operation is optional: the touch screen asks
// respondsToTouchScreenOperation() before each call (a tap or a double tap is reported only to a
// delegate that answers both finger-down and finger-up).
class KVTouchScreenDelegate {
public:
    using Point = platform::graphics::Point;

    virtual ~KVTouchScreenDelegate() = default;
    // Which operations this delegate answers; all of them unless overridden.
    virtual bool respondsToTouchScreenOperation(KVTouchScreenOperation operation) const {
        (void)operation;
        return true;
    }

    virtual void fingerDownOnTouchScreen(KVTouchScreen& touchScreen, Point point) {
        (void)touchScreen, (void)point;
    }
    virtual void fingerUpOnTouchScreen(KVTouchScreen& touchScreen, Point point) {
        (void)touchScreen, (void)point;
    }
    virtual void fingerMoveOnTouchScreen(KVTouchScreen& touchScreen, Point point) {
        (void)touchScreen, (void)point;
    }
    virtual void longPressOnTouchScreen(KVTouchScreen& touchScreen, Point point) {
        (void)touchScreen, (void)point;
    }
    virtual void pinchOnTouchScreen(KVTouchScreen& touchScreen, int state, double scale) {
        (void)touchScreen, (void)state, (void)scale;
    }
    virtual void panOnTouchScreen(KVTouchScreen& touchScreen, int state, uint64_t numberOfFingers,
                                  Point point) {
        (void)touchScreen, (void)state, (void)numberOfFingers, (void)point;
    }
};

// A transparent view laid over the mirrored picture. Its six gesture recognizers (tap, double tap,
// one-finger pan, multi-finger pan, pinch, long press) turn the fingers into finger-down, move and up,
// long-press, pan and pinch reports for its delegate; it sends nothing itself. The recognizers exist
// only in a touch screen built from a layout (awakeFromNib) and act only while attached. Main thread only.
class KVTouchScreen : public platform::ui::View {
public:
    // Made in code: a clear background, and no recognizers.
    KVTouchScreen();
    explicit KVTouchScreen(const platform::graphics::Rect& frame);

    // Built from a layout: a clear background, and the six recognizers made and set up (not attached).
    void awakeFromNib() override;

    // Attaches (detaches) the recognizers: tap, double tap, pan, multi-finger pan, pinch, long press.
    void addAllGestureRecognizers();
    void removeAllGestureRecognizers();

    std::shared_ptr<KVTouchScreenDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<KVTouchScreenDelegate> delegate) { delegate_ = std::move(delegate); }
    // Kept for whoever wants it; the touch screen does not use it.
    double lastScale() const { return lastScale_; }
    void setLastScale(double scale) { lastScale_ = scale; }

    const std::shared_ptr<platform::ui::TapGestureRecognizer>& tapGestureRecognizer() const { return tap_; }
    const std::shared_ptr<platform::ui::TapGestureRecognizer>& doubleTapGestureRecognizer() const {
        return doubleTap_;
    }
    const std::shared_ptr<platform::ui::PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    const std::shared_ptr<platform::ui::PanGestureRecognizer>& multiFingerPanGestureRecognizer() const {
        return multiFingerPan_;
    }
    const std::shared_ptr<platform::ui::PinchGestureRecognizer>& pinchGestureRecognizer() const {
        return pinch_;
    }
    const std::shared_ptr<platform::ui::LongPressGestureRecognizer>& longPressGestureRecognizer() const {
        return longPress_;
    }

    // The recognizers' actions.
    void didTapOnScreen(platform::ui::GestureRecognizer& recognizer);
    void didDoubleTapOnScreen(platform::ui::GestureRecognizer& recognizer);
    void didPanOnScreen(platform::ui::GestureRecognizer& recognizer);
    void didMultiFingerPanOnScreen(platform::ui::GestureRecognizer& recognizer);
    void didPinchOnScreen(platform::ui::GestureRecognizer& recognizer);
    void didLongPressOnScreen(platform::ui::GestureRecognizer& recognizer);

private:
    // The delegate when it answers every one of the operations, else null.
    std::shared_ptr<KVTouchScreenDelegate> delegateAnswering(
        std::initializer_list<KVTouchScreenOperation> ops) const;
    std::vector<std::shared_ptr<platform::ui::GestureRecognizer>> recognizers() const;

    std::weak_ptr<KVTouchScreenDelegate> delegate_;
    double lastScale_ = 0;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tap_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> doubleTap_;
    std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
    std::shared_ptr<platform::ui::PanGestureRecognizer> multiFingerPan_;
    std::shared_ptr<platform::ui::PinchGestureRecognizer> pinch_;
    std::shared_ptr<platform::ui::LongPressGestureRecognizer> longPress_;
};
